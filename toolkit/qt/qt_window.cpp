#include "toolkit/qt/qt_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>
#include <utility>

namespace logsifter::toolkit::qt {

namespace {

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
std::string S(const QString& text) {
  return text.toUtf8().toStdString();
}

// The stored layout is drawn at 96 pixels per inch.
int Scaled(int pixels) {
  const qreal scale =
      qApp->primaryScreen() ? qApp->primaryScreen()->logicalDotsPerInch() / 96.0 : 1;
  return qRound(pixels * scale);
}

// The width that shows `text` whole in `widget`'s font, and never less than the stored width.
int WidthShowing(const QWidget* widget, const QString& text, int storedWidth, int padding = 0) {
  return std::max(Scaled(storedWidth), widget->fontMetrics().horizontalAdvance(text) + padding);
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

class WindowAdapter : public Window {
 public:
  explicit WindowAdapter(QMainWindow* w) : w_(w) {}
  void repaint() override { w_->repaint(); }
  void setCaption(const std::string& text) override { w_->setWindowTitle(Q(text)); }
  std::string caption() const override { return S(w_->windowTitle()); }
  bool showFolder(const std::string& folder) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
  }
  std::string takeFileToOpen() override { return std::exchange(fileToOpen, {}); }
  size_t takeFilesLeftOut() override { return std::exchange(filesLeftOut, 0); }
  void showStatus(const std::string& text) override {
    if (auto* status = w_->findChild<QLabel*>("StatusBar1")) status->setText(Q(text) + " ");
  }
  void noteFileOpened(const std::string& file) override {
    QSettings settings;
    QStringList recent = settings.value(kRecentFiles).toStringList();
    const QString path = QFileInfo(Q(file)).absoluteFilePath();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentCount) recent.removeLast();
    settings.setValue(kRecentFiles, recent);
    settings.setValue(kLastFolder, QFileInfo(path).absolutePath());
  }
  std::string fileToOpen;
  size_t filesLeftOut = 0;
  static constexpr const char* kRecentFiles = "recentFiles";
  static constexpr const char* kLastFolder = "lastFolder";
  static constexpr int kRecentCount = 10;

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
    // The dialog starts in the current file's folder, with the file chosen; at first in the
    // folder of the file opened last, in this run or one before.
    if (!fileName_.empty()) {
      const QFileInfo current(Q(fileName_));
      dialog.setDirectory(current.absoluteDir());
      dialog.selectFile(current.fileName());
    } else if (const QString last = QSettings().value("lastFolder").toString(); !last.isEmpty()) {
      dialog.setDirectory(last);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName_ = S(dialog.selectedFiles().front());
    return true;
  }
  std::string fileName() const override { return fileName_; }
  void setFileName(const std::string& name) override { fileName_ = name; }

 private:
  QWidget* parent_;
  std::string fileName_;
};

// A box wraps its text between words only: a long file name may wrap after its folder separators,
// underscores and commas too, so that the box shows it whole.
QString WrappableNames(QString text) {
  static const QRegularExpression kLongWord("\\S{40,}");
  QRegularExpressionMatchIterator words = kLongWord.globalMatch(text);
  QString wrapped;
  qsizetype from = 0;
  while (words.hasNext()) {
    const QRegularExpressionMatch word = words.next();
    wrapped += text.mid(from, word.capturedStart() - from);
    for (const QChar c : word.captured()) {
      wrapped += c;
      if (c == '/' || c == '_' || c == ',') wrapped += QChar(0x200B);
    }
    from = word.capturedEnd();
  }
  return wrapped + text.mid(from);
}

class BoxesAdapter : public Boxes {
 public:
  BoxesAdapter(const std::string& title, const bool& closing)
      : title_(Q(title)), closing_(closing) {}
  void showMessage(const std::string& text) override { show(QMessageBox::NoIcon, text, {}); }
  void showError(const std::string& text, const std::string& detail) override {
    show(QMessageBox::Critical, text, detail);
  }
  bool ask(const std::string& text) override {
    if (closing_) return false;
    QMessageBox box(QMessageBox::Question, title_, Q(text), QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }

 private:
  void show(QMessageBox::Icon icon, const std::string& text, const std::string& detail) {
    // The user who closed the window while a command ran has answered already.
    if (closing_) return;
    // Paragraphs of a notice are separated by CR characters.
    QString shown = WrappableNames(Q(text));
    shown.replace(QChar('\r'), QChar('\n'));
    QMessageBox box(icon, title_, shown, QMessageBox::Ok);
    if (!detail.empty()) box.setDetailedText(Q(detail));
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
      if (beforeDone_) beforeDone_();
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
  // The tooltip shows an entry whole where the list is narrower than it.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (!index.isValid() || index.row() >= published_) return {};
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
  template <typename T, typename... Args>
  T& make(Args&&... args) {
    auto adapter = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *adapter;
    owned.push_back(std::move(adapter));
    return ref;
  }
};

namespace {

// A raised panel of the top row: its caption, then its controls, at the stored distances. A
// caption or a figure that needs more room than stored takes it; the row makes way.
class Panel : public QFrame {
 public:
  // `captionWidth`: where the first control starts; `top`, `right`, `bottom`: the distances of
  // the controls to the panel's edges.
  Panel(QWidget* parent, const char* name, const char* caption, int width, int captionWidth,
        int top, int right, int bottom)
      : QFrame(parent), storedWidth_(Scaled(width)) {
    setObjectName(name);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(Scaled(kHeight));
    const int frame = frameWidth();
    auto* label = new QLabel(caption, this);
    label->setObjectName(QString(name) + "Caption");
    label->setMinimumWidth(WidthShowing(label, caption, captionWidth - frame));
    layout_ = new QHBoxLayout(this);
    layout_->setSpacing(0);
    layout_->setContentsMargins(0, Scaled(top) - frame, Scaled(right) - frame,
                                Scaled(bottom) - frame);
    layout_->addWidget(label);
  }
  // Adds `control` `gap` pixels after the one before it.
  void add(QWidget* control, int gap = 0) {
    if (gap > 0) layout_->addSpacing(Scaled(gap));
    layout_->addWidget(control, control->sizePolicy().horizontalStretch(), Qt::AlignVCenter);
  }
  QSize sizeHint() const override { return atLeastStored(QFrame::sizeHint()); }
  QSize minimumSizeHint() const override { return atLeastStored(QFrame::minimumSizeHint()); }
  static constexpr int kHeight = 33;

 private:
  QSize atLeastStored(QSize size) const {
    return {std::max(size.width(), storedWidth_), size.height()};
  }
  int storedWidth_;
  QHBoxLayout* layout_;
};

// A figure: takes the rest of its panel, and as much more as its text needs.
QLabel* Figure(QWidget* parent, const char* name, const char* initial) {
  auto* label = new QLabel(initial, parent);
  label->setObjectName(name);
  QSizePolicy filling(QSizePolicy::Expanding, QSizePolicy::Fixed);
  filling.setHorizontalStretch(1);
  label->setSizePolicy(filling);
  return label;
}

// The progress bar with the Stop button beside it, above the list box: the list's first row is
// never covered.
class ListColumn : public QWidget {
 public:
  explicit ListColumn(QWidget* parent) : QWidget(parent) {}
  void place(QProgressBar* bar, QPushButton* stop, QListView* list) {
    bar_ = bar;
    stop_ = stop;
    list_ = list;
  }
  QSize sizeHint() const override { return {Scaled(193), Scaled(574)}; }
  QSize minimumSizeHint() const override { return {Scaled(60), Scaled(kBarHeight + 40)}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int stopWidth = stop_->sizeHint().width();
    bar_->setGeometry(0, 0, width() - stopWidth, Scaled(kBarHeight));
    stop_->setGeometry(width() - stopWidth, 0, stopWidth, Scaled(kBarHeight));
    list_->setGeometry(0, Scaled(kBarHeight), width(), height() - Scaled(kBarHeight));
  }

 private:
  static constexpr int kBarHeight = 21;
  QProgressBar* bar_ = nullptr;
  QPushButton* stop_ = nullptr;
  QListView* list_ = nullptr;
};

}  // namespace

MainWindow::MainWindow(std::string applicationTitle, EventHandler handler)
    : handler_(std::move(handler)),
      applicationTitle_(std::move(applicationTitle)),
      adapters_(std::make_unique<Adapters>()) {
  // A run that ends while the user is asked whether to stop it makes the question moot.
  worker_.beforeDone([this] {
    if (closeQuestion_) closeQuestion_->done(QMessageBox::No);
  });
  setObjectName("Form1");
  setWindowTitle(initial::kCaption);
  setWindowIcon(QIcon(":/logsifter.svg"));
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

  auto* status = new QLabel("Logsifter: large CSV logs, line by line ", client);
  status->setObjectName("StatusBar1");
  status->setFixedHeight(Scaled(23));
  status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status->setAutoFillBackground(true);
  status->setBackgroundRole(QPalette::Dark);

  auto* pnlVastrow = new Panel(client, "pnlVastrow", " Vastrow", 289, 49, 5, 7, 3);
  pnlVastrow->add(addButton(client, "btnOpen", "Open", 72, Event::btnOpenClick));
  pnlVastrow->add(addButton(client, "btnSortDate", "Sort / Date", 75, Event::btnSortDateClick), 6);
  pnlVastrow->add(addButton(client, "btnSortID", "Sort / ID", 74, Event::btnSortIDClick), 6);

  auto* pnlFilelSize = new Panel(client, "pnlFilelSize", " Size(KB) : ", 122, 52, 0, 8, 0);
  pnlFilelSize->add(Figure(pnlFilelSize, "lblFileSize", initial::kFileSize));

  // The one panel that grows and shrinks with the window, from the room its controls need: the
  // key and date typed or chosen.
  auto* pnlSelect = new Panel(client, "pnlSelect", " ID , Date", 0, 56, 5, 9, 3);
  pnlSelect->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* edtExtFile = new QLineEdit(initial::kKeyAndDate, pnlSelect);
  edtExtFile->setObjectName("edtExtFile");
  edtExtFile->setFixedHeight(Scaled(21));
  edtExtFile->setMinimumWidth(Scaled(80));
  QSizePolicy growing(QSizePolicy::Expanding, QSizePolicy::Fixed);
  growing.setHorizontalStretch(1);
  edtExtFile->setSizePolicy(growing);
  pnlSelect->add(edtExtFile);
  QPushButton* btnExt = addButton(client, "btnExt", "Extract / Auto", 82, Event::btnExtClick);
  pnlSelect->add(btnExt, 6);

  auto* pnlCount = new Panel(client, "pnlCount", "Counting :", 172, 61, 0, 6, 0);
  pnlCount->add(Figure(pnlCount, "lblCount", initial::kCount));
  auto* pnlTime = new Panel(client, "pnlTime", "Elapsed Time :", 116, 77, 0, 1, 0);
  pnlTime->add(Figure(pnlTime, "lblTime", initial::kTime));
  QPushButton* btnErrorCheck =
      addButton(client, "btnErrorCheck", "Error", 47, Event::btnErrorCheckClick);

  auto* topRow = new QHBoxLayout();
  topRow->setSpacing(Scaled(6));
  for (QWidget* panel : {pnlVastrow, pnlFilelSize, pnlSelect, pnlCount, pnlTime}) {
    topRow->addWidget(panel, panel == pnlSelect ? 1 : 0);
  }
  auto* errorCheckPlace = new QVBoxLayout();
  errorCheckPlace->setContentsMargins(0, Scaled(5), 0, Scaled(3));
  errorCheckPlace->addWidget(btnErrorCheck);
  topRow->addLayout(errorCheckPlace);

  auto* model = new EntryModel();
  model->setParent(this);
  auto* splitter = new QSplitter(Qt::Horizontal, client);
  splitter->setObjectName("splitter");
  splitter->setHandleWidth(Scaled(6));
  splitter->setChildrenCollapsible(false);
  auto* column = new ListColumn(splitter);
  auto* lbExtFiles = new QListView(column);
  lbExtFiles->setObjectName("lbExtFiles");
  lbExtFiles->setModel(model);
  lbExtFiles->setUniformItemSizes(true);
  lbExtFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lbExtFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A selection that the user makes: a click, or a key while the list has the focus. Selections
  // made by program block these signals.
  connect(lbExtFiles, &QListView::clicked, this, [this] { handler_(Event::lbExtFilesClick); });
  connect(lbExtFiles->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this, lbExtFiles](const QModelIndex& current) {
            if (current.isValid() && lbExtFiles->hasFocus() && !QApplication::mouseButtons()) {
              handler_(Event::lbExtFilesClick);
            }
          });
  // A double click or Enter on an entry.
  connect(lbExtFiles, &QListView::activated, this, [this] { handler_(Event::lbExtFilesDblClick); });
  addEntryMenu(lbExtFiles);

  auto* ProgressBar1 = new QProgressBar(column);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setTextVisible(true);
  ProgressBar1->setFormat("%p%");
  ProgressBar1->setAlignment(Qt::AlignCenter);
  ProgressBar1->setValue(0);
  auto* btnStop = new QPushButton("Stop", column);
  btnStop->setObjectName("btnStop");
  btnStop->setEnabled(false);
  connect(btnStop, &QPushButton::clicked, this, [this] { handler_(Event::StopRequested); });
  column->place(ProgressBar1, btnStop, lbExtFiles);

  auto* Memo1 = new QPlainTextEdit(splitter);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The records' fields stand at fixed character positions: they line up in a monospaced face.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(font.pixelSize());
  Memo1->setFont(fixed);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setMinimumSize(Scaled(120), Scaled(120));
  splitter->addWidget(column);
  splitter->addWidget(Memo1);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({Scaled(193), Scaled(891)});

  auto* body = new QVBoxLayout();
  body->setContentsMargins(0, 0, Scaled(8), Scaled(8));
  body->setSpacing(Scaled(3));
  body->addLayout(topRow);
  body->addWidget(splitter, 1);
  auto* whole = new QVBoxLayout(client);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->setSpacing(Scaled(1));
  whole->addWidget(status);
  whole->addLayout(body, 1);
  resize(Scaled(1098), Scaled(642));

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
  auto* open = new QShortcut(QKeySequence::Open, this);
  connect(open, &QShortcut::activated, this, [this] {
    if (findChild<QPushButton*>("btnOpen")->isEnabled()) handler_(Event::btnOpenClick);
  });
  setAcceptDrops(true);
  addRecentFilesMenu(findChild<QPushButton*>("btnOpen"));
  // The size and the splitter as the user left them.
  const QSettings settings;
  if (const QByteArray geometry = settings.value("geometry").toByteArray(); !geometry.isEmpty())
    restoreGeometry(geometry);
  if (const QByteArray sizes = settings.value("splitter").toByteArray(); !sizes.isEmpty())
    splitter->restoreState(sizes);
}

void MainWindow::addRecentFilesMenu(QPushButton* open) {
  auto* menu = new QMenu(open);
  menu->setObjectName("btnOpenMenu");
  open->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(open, &QWidget::customContextMenuRequested, this, [this, open, menu](const QPoint& at) {
    menu->clear();
    for (const QString& file : QSettings().value(WindowAdapter::kRecentFiles).toStringList()) {
      connect(menu->addAction(file), &QAction::triggered, this, [this, file] {
        if (!findChild<QPushButton*>("btnOpen")->isEnabled()) return;
        // A file gone since is offered no more.
        if (!QFileInfo::exists(file)) {
          QSettings settings;
          QStringList recent = settings.value(WindowAdapter::kRecentFiles).toStringList();
          recent.removeAll(file);
          settings.setValue(WindowAdapter::kRecentFiles, recent);
          adapters_->window->showStatus(S(file) + " no longer exists");
          return;
        }
        openFiles({S(file)});
      });
    }
    if (menu->isEmpty()) menu->addAction("No files opened yet")->setEnabled(false);
    menu->popup(open->mapToGlobal(at));
  });
}

void MainWindow::rememberLayout() {
  QSettings settings;
  settings.setValue("geometry", saveGeometry());
  settings.setValue("splitter", findChild<QSplitter*>("splitter")->saveState());
}

void MainWindow::openFiles(const std::vector<std::string>& files) {
  if (files.empty()) return;
  adapters_->window->fileToOpen = files.front();
  adapters_->window->filesLeftOut = files.size() - 1;
  handler_(Event::FileToOpen);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().front().isLocalFile())
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  // A name as the file system's bytes, whatever they are: the path as the URL encodes them.
  std::vector<std::string> files;
  for (const QUrl& url : urls) {
    if (url.isLocalFile())
      files.push_back(
          QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
  }
  openFiles(files);
}

MainWindow::~MainWindow() = default;

void MainWindow::addEntryMenu(QListView* list) {
  auto* menu = new QMenu(list);
  menu->setObjectName("lbExtFilesMenu");
  connect(menu->addAction("Open"), &QAction::triggered, this,
          [this] { handler_(Event::lbExtFilesOpenEntry); });
  connect(menu->addAction("Show in Folder"), &QAction::triggered, this,
          [this] { handler_(Event::lbExtFilesShowFolder); });
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list, &QWidget::customContextMenuRequested, this, [this, list, menu](const QPoint& at) {
    const QModelIndex entry = list->indexAt(at);
    if (!entry.isValid()) return;
    {
      const QSignalBlocker blocker(list->selectionModel());
      list->setCurrentIndex(entry);
    }
    list->viewport()->update();
    // A right click picks the entry as a click does.
    handler_(Event::lbExtFilesClick);
    menu->popup(list->viewport()->mapToGlobal(at));
  });
}

QPushButton* MainWindow::addButton(QWidget* parent, const char* name, const char* caption,
                                   int storedWidth, Event event) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setFixedSize(WidthShowing(button, caption, storedWidth, Scaled(12)), Scaled(25));
  connect(button, &QPushButton::clicked, this, [this, event] { handler_(event); });
  return button;
}

QWidget* MainWindow::widget(const char* name) const {
  return findChild<QWidget*>(name);
}

logsifter::toolkit::Controls MainWindow::controls() {
  Adapters& a = *adapters_;
  auto button = [&](const char* name) -> Button& {
    return a.make<ButtonAdapter>(findChild<QPushButton*>(name));
  };
  auto label = [&](const char* name) -> Label& {
    return a.make<LabelAdapter>(findChild<QLabel*>(name));
  };
  auto* list = findChild<QListView*>("lbExtFiles");
  return {.Form1 = *a.window,
          .btnOpen = button("btnOpen"),
          .btnSortDate = button("btnSortDate"),
          .btnSortID = button("btnSortID"),
          .btnExt = button("btnExt"),
          .btnErrorCheck = button("btnErrorCheck"),
          .btnStop = button("btnStop"),
          .lblFileSize = label("lblFileSize"),
          .lblCount = label("lblCount"),
          .lblTime = label("lblTime"),
          .edtExtFile = a.make<EditAdapter>(findChild<QLineEdit*>("edtExtFile")),
          .Memo1 = a.make<MemoAdapter>(findChild<QPlainTextEdit*>("Memo1")),
          .lbExtFiles = a.make<ListAdapter>(list, static_cast<EntryModel*>(list->model())),
          .ProgressBar1 = a.make<ProgressAdapter>(findChild<QProgressBar*>("ProgressBar1")),
          .OpenDialog1 = *a.dialog,
          .boxes = *a.boxes,
          .worker = worker_};
}

void MainWindow::closeEvent(QCloseEvent* event) {
  rememberLayout();
  if (!worker_.busy()) return QMainWindow::closeEvent(event);
  QMessageBox question(QMessageBox::Question, Q(applicationTitle_),
                       "A command is running. Stop it, keeping nothing partial, and close?",
                       QMessageBox::Yes | QMessageBox::No, this);
  closeQuestion_ = &question;
  const int answer = question.exec();
  closeQuestion_ = nullptr;
  if (answer != QMessageBox::Yes) return event->ignore();
  closing_ = true;
  handler_(Event::StopRequested);
  while (worker_.busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) handler_(Event::RegionalSettingsChanged);
  QMainWindow::changeEvent(event);
}

}  // namespace logsifter::toolkit::qt
