#include "toolkit/qt/qt_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <stdexcept>
#include <utility>

namespace toolkit::qt {

namespace {

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
std::string S(const QString& text) {
  return text.toUtf8().toStdString();
}

// The stored layout is drawn at 96 pixels per inch.
QRect Scaled(QRect r) {
  const qreal scale =
      qApp->primaryScreen() ? qApp->primaryScreen()->logicalDotsPerInch() / 96.0 : 1;
  return QRect(qRound(r.x() * scale), qRound(r.y() * scale), qRound(r.width() * scale),
               qRound(r.height() * scale));
}

// A control's repaint is left to the event loop, which turns while a command runs. The views that
// scroll (Memo1, lbExtFiles) are brought up to date at most once a frame: scrolling them for each
// of thousands of lines or keys costs more than the command that reports them.
class PaintNow {
 public:
  explicit PaintNow(QWidget* widget) : widget_(widget) {}
  void operator()() { widget_->update(); }
  // True, and the frame counted as drawn, when the last one is old enough.
  static bool FrameDue() {
    static QElapsedTimer lastFrame;
    if (lastFrame.isValid() && lastFrame.elapsed() < kFrameMs) return false;
    lastFrame.start();
    return true;
  }

 private:
  static constexpr qint64 kFrameMs = 40;
  QWidget* widget_;
};

class Panel : public QLabel {
 public:
  Panel(const char* caption, QWidget* parent) : QLabel(caption, parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAutoFillBackground(true);
  }
};

// Keeps a control at its distances to the window's edges as the window is resized.
struct Anchored {
  QWidget* widget;
  QRect designed;
  bool right;
  bool bottom;
};

class WindowAdapter : public Window {
 public:
  explicit WindowAdapter(QMainWindow* w) : w_(w) {}
  void repaint() override { w_->repaint(); }
  void setCaption(const std::string& text) override { w_->setWindowTitle(Q(text)); }
  std::string caption() const override { return S(w_->windowTitle()); }

 private:
  QMainWindow* w_;
};

class ButtonAdapter : public Button {
 public:
  explicit ButtonAdapter(QPushButton* b) : b_(b), paint_(b) {}
  void repaint() override { paint_(); }
  void setEnabled(bool enabled) override { b_->setEnabled(enabled); }
  bool isEnabled() const override { return b_->isEnabled(); }

 private:
  QPushButton* b_;
  PaintNow paint_;
};

class LabelAdapter : public Label {
 public:
  explicit LabelAdapter(QLabel* l) : l_(l), paint_(l) {}
  void repaint() override { paint_(); }
  void setCaption(const std::string& text) override { l_->setText(Q(text)); }
  std::string caption() const override { return S(l_->text()); }

 private:
  QLabel* l_;
  PaintNow paint_;
};

class EditAdapter : public Edit {
 public:
  explicit EditAdapter(QLineEdit* e) : e_(e), paint_(e) {}
  void repaint() override { paint_(); }
  void setText(const std::string& text) override { e_->setText(Q(text)); }
  std::string text() const override { return S(e_->text()); }

 private:
  QLineEdit* e_;
  PaintNow paint_;
};

// Lines reach the view a frame at a time: appending one scrolls the view, and scrolling it for
// each of thousands of lines costs more than the command that logs them.
class MemoAdapter : public Memo {
 public:
  explicit MemoAdapter(QPlainTextEdit* m) : m_(m) {}
  void repaint() override {
    if (!PaintNow::FrameDue()) return;
    flush();
    m_->viewport()->update();
  }
  void appendLine(const std::string& line) override {
    if (pending_.isEmpty()) {
      QMetaObject::invokeMethod(
          m_, [this] { flush(); }, Qt::QueuedConnection);
    }
    pending_ << Q(line);
  }

 private:
  void flush() {
    if (pending_.isEmpty()) return;
    m_->appendPlainText(pending_.join(QChar('\n')));
    pending_.clear();
  }
  QPlainTextEdit* m_;
  QStringList pending_;
};

class ListAdapter : public ListBox {
 public:
  ListAdapter(QListView* v, EntryModel* m) : v_(v), m_(m) {}
  // The selection is scrolled into view a frame at a time, for the same reason as Memo1's lines.
  void repaint() override {
    if (!PaintNow::FrameDue()) return;
    m_->publish();
    v_->scrollTo(v_->currentIndex());
    v_->viewport()->update();
  }
  void clear() override { m_->clear(); }
  void add(std::string entry) override { m_->add(std::move(entry)); }
  int count() const override { return m_->count(); }
  std::string item(int index) const override {
    if (index < 0 || index >= m_->count()) throw std::out_of_range(ListIndexMessage(index));
    return m_->at(index);
  }
  int selectedIndex() const override {
    const QModelIndex current = v_->currentIndex();
    return current.isValid() && v_->selectionModel()->isSelected(current) ? current.row() : -1;
  }
  void select(int index) override {
    if (index < 0 || index >= m_->count()) return;
    m_->publish();
    const QSignalBlocker blocker(v_->selectionModel());
    v_->setCurrentIndex(m_->index(index));
    QMetaObject::invokeMethod(
        v_, [this] { v_->scrollTo(v_->currentIndex()); }, Qt::QueuedConnection);
  }

 private:
  QListView* v_;
  EntryModel* m_;
};

class ProgressAdapter : public ProgressBar {
 public:
  explicit ProgressAdapter(QProgressBar* p) : p_(p), paint_(p) {}
  void repaint() override { paint_(); }
  void setRange(int minimum, int maximum) override { p_->setRange(minimum, maximum); }
  void setPosition(int position) override {
    p_->setValue(std::clamp(position, p_->minimum(), p_->maximum()));
  }
  int position() const override { return p_->value(); }

 private:
  QProgressBar* p_;
  PaintNow paint_;
};

class DialogAdapter : public FileDialog {
 public:
  explicit DialogAdapter(QWidget* parent) : parent_(parent) {}
  bool execute() override {
    QFileDialog dialog(parent_);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // The dialog starts in the current file's folder, with the file chosen.
    if (!fileName_.empty()) {
      const QFileInfo current(Q(fileName_));
      dialog.setDirectory(current.absoluteDir());
      dialog.selectFile(current.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName_ = S(dialog.selectedFiles().front());
    return true;
  }
  std::string fileName() const override { return fileName_; }

 private:
  QWidget* parent_;
  std::string fileName_;
};

class BoxesAdapter : public Boxes {
 public:
  BoxesAdapter(const std::string& title, const bool& closing)
      : title_(Q(title)), closing_(closing) {}
  void showMessage(const std::string& text) override { show(QMessageBox::NoIcon, text); }
  void showError(const std::string& text) override { show(QMessageBox::Critical, text); }

 private:
  void show(QMessageBox::Icon icon, const std::string& text) {
    // The user who closed the window while a command ran has answered already.
    if (closing_) return;
    // Paragraphs of a notice are separated by CR characters.
    QString shown = Q(text);
    shown.replace(QChar('\r'), QChar('\n'));
    QMessageBox box(icon, title_, shown, QMessageBox::Ok);
    box.exec();
  }
  QString title_;
  const bool& closing_;
};

// Calls posted by the worker run for at most this long before the event loop turns again.
constexpr qint64 kDrainMs = 15;

}  // namespace

LoopGapMeter::LoopGapMeter(int intervalMs) {
  QObject::connect(&turns_, &QTimer::timeout, [this] {
    longest_ = std::max(longest_, clock_.elapsed() - lastTurn_);
    lastTurn_ = clock_.elapsed();
  });
  clock_.start();
  turns_.start(intervalMs);
}

qint64 LoopGapMeter::longestMs() const {
  return std::max(longest_, clock_.elapsed() - lastTurn_);
}

ThreadWorker::~ThreadWorker() {
  if (thread_.joinable()) thread_.join();
}

void ThreadWorker::start(std::function<void()> job, std::function<void()> done) {
  busy_ = true;
  thread_ = std::thread([this, job = std::move(job), done = std::move(done)]() mutable {
    job();
    post([this, done = std::move(done)] {
      thread_.join();
      busy_ = false;
      done();
    });
  });
}

void ThreadWorker::post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  if (drainPosted_) return;
  drainPosted_ = true;
  QMetaObject::invokeMethod(
      this, [this] { drain(); }, Qt::QueuedConnection);
}

void ThreadWorker::drain() {
  QElapsedTimer turn;
  turn.start();
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) {
        drainPosted_ = false;
        return;
      }
      if (turn.elapsed() >= kDrainMs) {
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
        return;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}

int EntryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : published_;
}

QVariant EntryModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= published_) return {};
  return Q(entries_[size_t(index.row())]);
}

void EntryModel::clear() {
  beginResetModel();
  entries_.clear();
  published_ = 0;
  endResetModel();
}

void EntryModel::add(std::string entry) {
  entries_.push_back(std::move(entry));
  // Entries loaded in one go are made known to the view together, when the event loop runs next.
  if (entries_.size() == size_t(published_) + 1) {
    QMetaObject::invokeMethod(
        this, [this] { publish(); }, Qt::QueuedConnection);
  }
}

void EntryModel::publish() {
  if (size_t(published_) == entries_.size()) return;
  beginInsertRows({}, published_, int(entries_.size()) - 1);
  published_ = int(entries_.size());
  endInsertRows();
}

struct MainWindow::Adapters {
  std::unique_ptr<WindowAdapter> window;
  std::vector<std::unique_ptr<Control>> owned;
  std::unique_ptr<DialogAdapter> dialog;
  std::unique_ptr<BoxesAdapter> boxes;
  std::vector<Anchored> anchored;
  template <typename T, typename... Args>
  T& make(Args&&... args) {
    auto adapter = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *adapter;
    owned.push_back(std::move(adapter));
    return ref;
  }
};

MainWindow::MainWindow(std::string applicationTitle, EventHandler handler)
    : handler_(std::move(handler)),
      applicationTitle_(std::move(applicationTitle)),
      adapters_(std::make_unique<Adapters>()) {
  setObjectName("Form1");
  setWindowTitle("Vastrow Logsifter (v.2.0)");
  QFont font(QFontDatabase::hasFamily("Tahoma")
                 ? QString("Tahoma")
                 : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  font.setPixelSize(11);
  // The stored layout was measured for a narrow face; a wider one takes its condensed cut.
  if (!QFontDatabase::hasFamily("Tahoma")) font.setStretch(QFont::SemiCondensed);
  setFont(font);
  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setAutoFillBackground(true);
  client->setBackgroundRole(QPalette::Button);
  setCentralWidget(client);
  resize(Scaled(QRect(0, 0, 1098, 642)).size());

  auto* status = new QLabel("Logsifter: large CSV logs, line by line ", client);
  status->setObjectName("StatusBar1");
  status->setGeometry(Scaled(QRect(0, 0, 1098, 23)));
  status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status->setAutoFillBackground(true);
  status->setBackgroundRole(QPalette::Dark);
  adapters_->anchored.push_back({status, QRect(0, 0, 1098, 23), true, false});

  QWidget* pnlVastrow = addPanel("pnlVastrow", " Vastrow", QRect(0, 24, 289, 33));
  addButton(pnlVastrow, "btnOpen", "Open", QRect(49, 5, 72, 25), Event::btnOpenClick);
  addButton(pnlVastrow, "btnSortDate", "Sort / Date", QRect(127, 5, 75, 25),
            Event::btnSortDateClick);
  addButton(pnlVastrow, "btnSortID", "Sort / ID", QRect(208, 5, 74, 25), Event::btnSortIDClick);

  QWidget* pnlFilelSize = addPanel("pnlFilelSize", " Size(KB) : ", QRect(295, 24, 122, 33));
  auto* lblFileSize = new QLabel("000,000,000", pnlFilelSize);
  lblFileSize->setObjectName("lblFileSize");
  lblFileSize->setGeometry(Scaled(QRect(52, 10, 62, 13)));

  QWidget* pnlSelect = addPanel("pnlSelect", " ID , Date", QRect(423, 24, 314, 33));
  auto* edtExtFile = new QLineEdit("KTQRZ-HNB0417,2020-08-12", pnlSelect);
  edtExtFile->setObjectName("edtExtFile");
  edtExtFile->setGeometry(Scaled(QRect(56, 7, 161, 21)));
  QPushButton* btnExt =
      addButton(pnlSelect, "btnExt", "Extract / Auto", QRect(223, 5, 82, 25), Event::btnExtClick);

  QWidget* pnlCount = addPanel("pnlCount", "Counting :", QRect(743, 24, 172, 33));
  auto* lblCount = new QLabel("0", pnlCount);
  lblCount->setObjectName("lblCount");
  lblCount->setGeometry(Scaled(QRect(61, 10, 6, 13)));
  // The figures grow to the right of their stored width.
  lblCount->setMinimumWidth(Scaled(QRect(0, 0, 105, 13)).width());
  lblCount->adjustSize();

  QWidget* pnlTime = addPanel("pnlTime", "Elapsed Time :", QRect(921, 24, 116, 33));
  auto* lblTime = new QLabel("00:00", pnlTime);
  lblTime->setObjectName("lblTime");
  lblTime->setGeometry(Scaled(QRect(77, 10, 28, 13)));
  lblTime->setMinimumWidth(Scaled(QRect(0, 0, 38, 13)).width());

  QPushButton* btnErrorCheck = addButton(client, "btnErrorCheck", "Error", QRect(1043, 29, 47, 25),
                                         Event::btnErrorCheckClick);

  auto* model = new EntryModel();
  model->setParent(this);
  auto* lbExtFiles = new QListView(client);
  lbExtFiles->setObjectName("lbExtFiles");
  lbExtFiles->setModel(model);
  lbExtFiles->setUniformItemSizes(true);
  lbExtFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lbExtFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lbExtFiles->setGeometry(Scaled(QRect(0, 76, 193, 558)));
  adapters_->anchored.push_back({lbExtFiles, QRect(0, 76, 193, 558), false, true});
  // A selection that the user makes: a click, or a key while the list has the focus. Selections
  // made by program block these signals.
  connect(lbExtFiles, &QListView::clicked, this, [this] { handler_(Event::lbExtFilesClick); });
  connect(lbExtFiles->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this, lbExtFiles](const QModelIndex& current) {
            if (current.isValid() && lbExtFiles->hasFocus() && !QApplication::mouseButtons()) {
              handler_(Event::lbExtFilesClick);
            }
          });
  connect(lbExtFiles, &QListView::doubleClicked, this,
          [this] { handler_(Event::lbExtFilesDblClick); });

  // Drawn over the top of the list box, as the stored layout overlaps them.
  auto* ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setGeometry(Scaled(QRect(0, 60, 193, 21)));
  ProgressBar1->setTextVisible(true);
  ProgressBar1->setFormat("%p%");
  ProgressBar1->setAlignment(Qt::AlignCenter);
  ProgressBar1->setValue(0);

  auto* Memo1 = new QPlainTextEdit(client);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The records' fields stand at fixed character positions: they line up in a monospaced face.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(font.pixelSize());
  Memo1->setFont(fixed);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setGeometry(Scaled(QRect(199, 60, 891, 574)));
  adapters_->anchored.push_back({Memo1, QRect(199, 60, 891, 574), true, true});

  setTabOrder(findChild<QPushButton*>("btnOpen"), findChild<QPushButton*>("btnSortDate"));
  setTabOrder(findChild<QPushButton*>("btnSortDate"), findChild<QPushButton*>("btnSortID"));
  setTabOrder(findChild<QPushButton*>("btnSortID"), Memo1);
  setTabOrder(Memo1, btnExt);
  setTabOrder(btnExt, edtExtFile);
  setTabOrder(edtExtFile, ProgressBar1);
  setTabOrder(ProgressBar1, lbExtFiles);
  setTabOrder(lbExtFiles, btnErrorCheck);
  findChild<QPushButton*>("btnOpen")->setFocus();

  Adapters& a = *adapters_;
  a.window = std::make_unique<WindowAdapter>(this);
  a.dialog = std::make_unique<DialogAdapter>(this);
  a.boxes = std::make_unique<BoxesAdapter>(applicationTitle_, closing_);
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(stop, &QShortcut::activated, this, [this] { handler_(Event::StopRequested); });
  (void)lblFileSize;
  (void)lblCount;
  (void)lblTime;
  (void)ProgressBar1;
  (void)model;
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::addPanel(const char* name, const char* caption, QRect geometry) {
  auto* panel = new Panel(caption, centralWidget());
  panel->setObjectName(name);
  panel->setGeometry(Scaled(geometry));
  return panel;
}

QPushButton* MainWindow::addButton(QWidget* parent, const char* name, const char* caption,
                                   QRect geometry, Event event) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(Scaled(geometry));
  connect(button, &QPushButton::clicked, this, [this, event] { handler_(event); });
  return button;
}

QWidget* MainWindow::widget(const char* name) const {
  return findChild<QWidget*>(name);
}

toolkit::Controls MainWindow::controls() {
  Adapters& a = *adapters_;
  auto button = [&](const char* name) -> Button& {
    return a.make<ButtonAdapter>(findChild<QPushButton*>(name));
  };
  auto label = [&](const char* name) -> Label& {
    return a.make<LabelAdapter>(findChild<QLabel*>(name));
  };
  auto* list = findChild<QListView*>("lbExtFiles");
  return {*a.window,
          button("btnOpen"),
          button("btnSortDate"),
          button("btnSortID"),
          button("btnExt"),
          button("btnErrorCheck"),
          label("lblFileSize"),
          label("lblCount"),
          label("lblTime"),
          a.make<EditAdapter>(findChild<QLineEdit*>("edtExtFile")),
          a.make<MemoAdapter>(findChild<QPlainTextEdit*>("Memo1")),
          a.make<ListAdapter>(list, static_cast<EntryModel*>(list->model())),
          a.make<ProgressAdapter>(findChild<QProgressBar*>("ProgressBar1")),
          *a.dialog,
          *a.boxes,
          worker_};
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!worker_.busy()) return QMainWindow::closeEvent(event);
  const auto answer =
      QMessageBox::question(this, Q(applicationTitle_),
                            "A command is running. Stop it, keeping nothing partial, and close?");
  if (answer != QMessageBox::Yes) return event->ignore();
  closing_ = true;
  handler_(Event::StopRequested);
  while (worker_.busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QMainWindow::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  const QSize designed = Scaled(QRect(0, 0, 1098, 642)).size();
  const int grownWidth = centralWidget()->width() - designed.width();
  const int grownHeight = centralWidget()->height() - designed.height();
  for (const Anchored& a : adapters_->anchored) {
    const QRect r = Scaled(a.designed);
    a.widget->setGeometry(r.x(), r.y(), r.width() + (a.right ? grownWidth : 0),
                          r.height() + (a.bottom ? grownHeight : 0));
  }
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) handler_(Event::RegionalSettingsChanged);
  QMainWindow::changeEvent(event);
}

}  // namespace toolkit::qt
