/*
 * Builds the main window and turns what the user does in it into Events for one handler. The
 * constructor sets the font, builds the top row and the body into w_, then creates the window,
 * dialog and box adapters; controls() adds those for the other widgets and hands them all out. A
 * file to open is left in the window adapter before its event is sent. Closing while the worker is
 * busy asks first, then stops the run and waits for it. The font has to be set before the widgets
 * are built, because button and caption widths are measured in it.
 */
#include "toolkit/qt/qt_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "toolkit/qt/adapters.h"
#include "toolkit/qt/layout.h"
#include "toolkit/qt/qt_text.h"

namespace logsifter::toolkit::qt {

// Owns the adapters, which in turn only point at widgets. What controls() hands out refers to
// these objects, so it must not be used after the window is gone.
struct MainWindow::Adapters {
  std::unique_ptr<WindowAdapter> window;
  std::vector<std::unique_ptr<Control>> owned;
  std::unique_ptr<DialogAdapter> dialog;
  std::unique_ptr<BoxesAdapter> boxes;
  // The reference stays good when `owned` grows: the vector moves its unique_ptrs, not the
  // adapters they point to.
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
  // A run that ends while the user is asked whether to stop it makes the question moot.
  worker_.beforeDone([this] {
    // Set only while closeEvent() has its question up. Ending the box with No makes exec() return
    // No there, so the window stays open once the run has finished by itself.
    if (closeQuestion_) closeQuestion_->done(QMessageBox::No);
  });
  setObjectName("Form1");
  setWindowTitle(initial::kCaption);
  setWindowIcon(QIcon(":/logsifter.svg"));
  setStoredFont();
  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setAutoFillBackground(true);
  client->setBackgroundRole(QPalette::Button);
  setCentralWidget(client);

  // The text is right-aligned, so its trailing space keeps it off the window's edge; showStatus()
  // appends the same space.
  w_.status = new QLabel("Logsifter: large CSV logs, line by line ", client);
  w_.status->setObjectName("StatusBar1");
  w_.status->setFixedHeight(Scaled(23));
  w_.status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  w_.status->setAutoFillBackground(true);
  w_.status->setBackgroundRole(QPalette::Dark);

  auto* body = new QVBoxLayout();
  body->setContentsMargins(0, 0, Scaled(8), Scaled(8));
  body->setSpacing(Scaled(3));
  body->addLayout(buildTopRow(client));
  body->addWidget(buildBody(client), 1);
  auto* whole = new QVBoxLayout(client);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->setSpacing(Scaled(1));
  whole->addWidget(w_.status);
  whole->addLayout(body, 1);
  resize(Scaled(1098), Scaled(642));
  // Needs the widgets of both the top row and the body, so it comes after both are built.
  addKeys();

  Adapters& a = *adapters_;
  a.window = std::make_unique<WindowAdapter>(this, w_.status);
  a.dialog = std::make_unique<DialogAdapter>(this);
  // The boxes keep a reference to closing_, not its value: once closeEvent() sets it, ask()
  // answers false without showing anything.
  a.boxes = std::make_unique<BoxesAdapter>(applicationTitle_, closing_);
  setAcceptDrops(true);
  addRecentFilesMenu(w_.btnOpen);
  // The size and the splitter as the user left them.
  const QSettings settings;
  // Restored after the default resize() and the splitter's default sizes, so that these hold only
  // when nothing is stored, as on a first run.
  if (const QByteArray geometry = settings.value("geometry").toByteArray(); !geometry.isEmpty())
    restoreGeometry(geometry);
  if (const QByteArray sizes = settings.value("splitter").toByteArray(); !sizes.isEmpty())
    w_.splitter->restoreState(sizes);
}

void MainWindow::setStoredFont() {
  QFont font(QFontDatabase::hasFamily("Tahoma")
                 ? QString("Tahoma")
                 : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  font.setPixelSize(11);
  // The stored layout was measured for a narrow face; a wider one takes its condensed cut.
  if (!QFontDatabase::hasFamily("Tahoma")) font.setStretch(QFont::SemiCondensed);
  setFont(font);
}

QHBoxLayout* MainWindow::buildTopRow(QWidget* client) {
  // At 96 dpi, with captions that fit, the stored width is the sum of the parts: 49 for the
  // caption, buttons of 72, 75 and 74 with two gaps of 6, and 7 at the right make 289. The height
  // adds up too: 5 above, a button of 25 and 3 below make the panel's 33.
  auto* pnlVastrow = new Panel(client, {.name = "pnlVastrow",
                                        .caption = " Vastrow",
                                        .width = 289,
                                        .captionWidth = 49,
                                        .top = 5,
                                        .right = 7,
                                        .bottom = 3});
  // The buttons start as children of `client`; adding them to a panel's layout makes them the
  // panel's children.
  w_.btnOpen = addButton(client, "btnOpen", "Open", 72, Event::btnOpenClick);
  w_.btnSortDate = addButton(client, "btnSortDate", "Sort / Date", 75, Event::btnSortDateClick);
  w_.btnSortID = addButton(client, "btnSortID", "Sort / ID", 74, Event::btnSortIDClick);
  pnlVastrow->add(w_.btnOpen);
  pnlVastrow->add(w_.btnSortDate, 6);
  pnlVastrow->add(w_.btnSortID, 6);

  auto* pnlFilelSize = new Panel(client, {.name = "pnlFilelSize",
                                          .caption = " Size(KB) : ",
                                          .width = 122,
                                          .captionWidth = 52,
                                          .top = 0,
                                          .right = 8,
                                          .bottom = 0});
  // The figure gets what the caption and the right edge leave: 122 - 52 - 8 = 62 pixels at 96 dpi.
  // A longer number widens the panel instead of being cut.
  w_.lblFileSize = Figure(pnlFilelSize, "lblFileSize", initial::kFileSize);
  pnlFilelSize->add(w_.lblFileSize);

  // The one panel that grows and shrinks with the window, from the room its controls need: the
  // key and date typed or chosen.
  auto* pnlSelect = new Panel(client, {.name = "pnlSelect",
                                       .caption = " ID , Date",
                                       .width = 0,
                                       .captionWidth = 56,
                                       .top = 5,
                                       .right = 9,
                                       .bottom = 3});
  // Replaces the fixed policy set by Panel's constructor. With a stored width of 0, the panel's
  // minimum is just what its contents ask for.
  pnlSelect->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  w_.edtExtFile = new QLineEdit(initial::kKeyAndDate, pnlSelect);
  w_.edtExtFile->setObjectName("edtExtFile");
  w_.edtExtFile->setFixedHeight(Scaled(21));
  w_.edtExtFile->setMinimumWidth(Scaled(80));
  QSizePolicy growing(QSizePolicy::Expanding, QSizePolicy::Fixed);
  growing.setHorizontalStretch(1);
  w_.edtExtFile->setSizePolicy(growing);
  pnlSelect->add(w_.edtExtFile);
  w_.btnExt = addButton(client, "btnExt", "Extract / Auto", 82, Event::btnExtClick);
  pnlSelect->add(w_.btnExt, 6);

  auto* pnlCount = new Panel(client, {.name = "pnlCount",
                                      .caption = "Counting :",
                                      .width = 172,
                                      .captionWidth = 61,
                                      .top = 0,
                                      .right = 6,
                                      .bottom = 0});
  w_.lblCount = Figure(pnlCount, "lblCount", initial::kCount);
  pnlCount->add(w_.lblCount);
  auto* pnlTime = new Panel(client, {.name = "pnlTime",
                                     .caption = "Elapsed Time :",
                                     .width = 116,
                                     .captionWidth = 77,
                                     .top = 0,
                                     .right = 1,
                                     .bottom = 0});
  w_.lblTime = Figure(pnlTime, "lblTime", initial::kTime);
  pnlTime->add(w_.lblTime);
  w_.btnErrorCheck = addButton(client, "btnErrorCheck", "Error", 47, Event::btnErrorCheckClick);

  auto* topRow = new QHBoxLayout();
  topRow->setSpacing(Scaled(6));
  for (QWidget* panel : {pnlVastrow, pnlFilelSize, pnlSelect, pnlCount, pnlTime}) {
    // Only pnlSelect has a stretch, so it alone takes up the window's spare width.
    topRow->addWidget(panel, panel == pnlSelect ? 1 : 0);
  }
  auto* errorCheckPlace = new QVBoxLayout();
  // This button stands in no panel. Margins of 5 and 3 around its height of 25 give the panels'
  // 33, which lines it up with the other buttons.
  errorCheckPlace->setContentsMargins(0, Scaled(5), 0, Scaled(3));
  errorCheckPlace->addWidget(w_.btnErrorCheck);
  topRow->addLayout(errorCheckPlace);
  return topRow;
}

QSplitter* MainWindow::buildBody(QWidget* client) {
  w_.splitter = new QSplitter(Qt::Horizontal, client);
  w_.splitter->setObjectName("splitter");
  w_.splitter->setHandleWidth(Scaled(6));
  w_.splitter->setChildrenCollapsible(false);
  auto* column = new ListColumn(w_.splitter);
  w_.lbExtFiles = buildList(column);
  w_.ProgressBar1 = new QProgressBar(column);
  w_.ProgressBar1->setObjectName("ProgressBar1");
  w_.ProgressBar1->setTextVisible(true);
  w_.ProgressBar1->setFormat("%p%");
  w_.ProgressBar1->setAlignment(Qt::AlignCenter);
  // A QProgressBar shows no percentage until it has a value; this makes it start at 0%.
  w_.ProgressBar1->setValue(0);
  w_.btnStop = new QPushButton("Stop", column);
  w_.btnStop->setObjectName("btnStop");
  w_.btnStop->setEnabled(false);
  connect(w_.btnStop, &QPushButton::clicked, this, [this] { handler_(Event::StopRequested); });
  // The column dereferences these three pointers when it is resized, so they must be set before it
  // is first laid out.
  column->place(w_.ProgressBar1, w_.btnStop, w_.lbExtFiles);
  w_.Memo1 = buildMemo(w_.splitter);
  // The order of these two calls fixes the indexes used below: 0 is the list column, 1 the memo.
  // Only the memo stretches, so the column keeps its width when the window grows.
  w_.splitter->addWidget(column);
  w_.splitter->addWidget(w_.Memo1);
  w_.splitter->setStretchFactor(0, 0);
  w_.splitter->setStretchFactor(1, 1);
  // The two widths and the handle fill the default window: 193 + 6 + 891 = 1090, and the body's
  // right margin of 8 makes 1098.
  w_.splitter->setSizes({Scaled(193), Scaled(891)});
  return w_.splitter;
}

QListView* MainWindow::buildList(QWidget* column) {
  w_.entries = new EntryModel();
  w_.entries->setParent(this);
  auto* lbExtFiles = new QListView(column);
  lbExtFiles->setObjectName("lbExtFiles");
  // Has to come before the connection to selectionModel() below, since setModel() gives the view a
  // new selection model.
  lbExtFiles->setModel(w_.entries);
  // Lets the view measure one row and take the rest as equal, which matters with millions of
  // entries.
  lbExtFiles->setUniformItemSizes(true);
  lbExtFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lbExtFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A selection that the user makes: a click, or a key while the list has the focus. Selections
  // made by program block these signals.
  connect(lbExtFiles, &QListView::clicked, this, [this] { handler_(Event::lbExtFilesClick); });
  connect(lbExtFiles->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this, lbExtFiles](const QModelIndex& current) {
            // A mouse press also changes the current entry, and `clicked` follows it. Skipping
            // changes made with a button down keeps one click from sending the event twice.
            if (current.isValid() && lbExtFiles->hasFocus() && !QApplication::mouseButtons()) {
              handler_(Event::lbExtFilesClick);
            }
          });
  // A double click or Enter on an entry.
  connect(lbExtFiles, &QListView::activated, this, [this] { handler_(Event::lbExtFilesDblClick); });
  addEntryMenu(lbExtFiles);
  return lbExtFiles;
}

QPlainTextEdit* MainWindow::buildMemo(QWidget* parent) {
  auto* Memo1 = new QPlainTextEdit(parent);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The records' fields stand at fixed character positions: they line up in a monospaced face.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Works because setStoredFont() sets the size in pixels; for a font sized in points pixelSize()
  // would be -1.
  fixed.setPixelSize(font().pixelSize());
  Memo1->setFont(fixed);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setMinimumSize(Scaled(120), Scaled(120));
  // The preview's menu: its own, and a view of the whole file chosen.
  Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Memo1, &QWidget::customContextMenuRequested, this, [this, Memo1](const QPoint& at) {
    // The standard menu is made anew for each request and belongs to the caller. popup() returns
    // at once, so the menu deletes itself on closing.
    QMenu* menu = Memo1->createStandardContextMenu(at);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName("Memo1Menu");
    // Both insertions go before whatever is first at that moment: the separator, then View above
    // it. The result is View, separator, standard entries.
    menu->insertSeparator(menu->actions().value(0));
    QAction* view = new QAction("View", menu);
    menu->insertAction(menu->actions().value(0), view);
    connect(view, &QAction::triggered, this, [this] { handler_(Event::Memo1ViewFile); });
    menu->popup(Memo1->viewport()->mapToGlobal(at));
  });
  return Memo1;
}

void MainWindow::addKeys() {
  setTabOrder(w_.btnOpen, w_.btnSortDate);
  setTabOrder(w_.btnSortDate, w_.btnSortID);
  setTabOrder(w_.btnSortID, w_.Memo1);
  setTabOrder(w_.Memo1, w_.btnExt);
  setTabOrder(w_.btnExt, w_.edtExtFile);
  setTabOrder(w_.edtExtFile, w_.ProgressBar1);
  setTabOrder(w_.ProgressBar1, w_.lbExtFiles);
  setTabOrder(w_.lbExtFiles, w_.btnErrorCheck);
  w_.btnOpen->setFocus();
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Unlike the Stop button, Escape is not disabled when nothing runs, so the handler can get this
  // event at any time.
  connect(stop, &QShortcut::activated, this, [this] { handler_(Event::StopRequested); });
  auto* open = new QShortcut(QKeySequence::Open, this);
  connect(open, &QShortcut::activated, this, [this] {
    // The shortcut does not go through the button, so it has to check for itself that opening is
    // allowed.
    if (w_.btnOpen->isEnabled()) handler_(Event::btnOpenClick);
  });
}

void MainWindow::addRecentFilesMenu(QPushButton* open) {
  auto* menu = new QMenu(open);
  menu->setObjectName("btnOpenMenu");
  open->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(open, &QWidget::customContextMenuRequested, this, [this, open, menu](const QPoint& at) {
    // Refilled from the settings at each request, so files opened since the last one appear.
    menu->clear();
    for (const QString& file : QSettings().value(WindowAdapter::kRecentFiles).toStringList()) {
      connect(menu->addAction(file), &QAction::triggered, this, [this, file] {
        // Checked when the entry is chosen, not when the menu is shown, as the button may have
        // been disabled in between.
        if (!w_.btnOpen->isEnabled()) return;
        // A file gone since is offered no more.
        if (!QFileInfo::exists(file)) {
          QSettings settings;
          // The stored list is read again, so entries added since the menu was filled are not lost
          // when it is written back.
          QStringList recent = settings.value(WindowAdapter::kRecentFiles).toStringList();
          recent.removeAll(file);
          settings.setValue(WindowAdapter::kRecentFiles, recent);
          adapters_->window->showStatus(S(file) + " no longer exists");
          return;
        }
        openFiles({S(file)});
      });
    }
    // The disabled entry tells the user why there is nothing to choose.
    if (menu->isEmpty()) menu->addAction("No files opened yet")->setEnabled(false);
    menu->popup(open->mapToGlobal(at));
  });
}

void MainWindow::rememberLayout() {
  QSettings settings;
  settings.setValue("geometry", saveGeometry());
  settings.setValue("splitter", w_.splitter->saveState());
}

// Both fields are filled before the event goes out, because the handler can fetch them only
// through the window's take functions, which also reset them. Of three files the first is to be
// opened and filesLeftOut is 2. An empty list sends nothing.
void MainWindow::openFiles(const std::vector<std::string>& files) {
  if (files.empty()) return;
  adapters_->window->fileToOpen = files.front();
  adapters_->window->filesLeftOut = files.size() - 1;
  handler_(Event::FileToOpen);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Only the first URL decides, by the same test as in dropEvent(). Without the acceptance Qt
  // delivers no drop.
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().front().isLocalFile())
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  // A name as the file system's bytes, whatever they are: the path as the URL encodes them.
  std::vector<std::string> files;
  // URLs that are not local are skipped and do not count among the files left out. The encoded
  // path is plain ASCII, so toLatin1() loses nothing, and decoding gives the raw bytes: "/a%20b"
  // becomes "/a b".
  for (const QUrl& url : urls) {
    if (url.isLocalFile())
      files.push_back(
          QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
  }
  openFiles(files);
}

// Defined here because destroying the unique_ptr needs the complete Adapters type.
MainWindow::~MainWindow() = default;

void MainWindow::addEntryMenu(QListView* list) {
  auto* menu = new QMenu(list);
  menu->setObjectName("lbExtFilesMenu");
  connect(menu->addAction("Open"), &QAction::triggered, this,
          [this] { handler_(Event::lbExtFilesOpenEntry); });
  connect(menu->addAction("View"), &QAction::triggered, this,
          [this] { handler_(Event::lbExtFilesViewEntry); });
  connect(menu->addAction("Show in Folder"), &QAction::triggered, this,
          [this] { handler_(Event::lbExtFilesShowFolder); });
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list, &QWidget::customContextMenuRequested, this, [this, list, menu](const QPoint& at) {
    const QModelIndex entry = list->indexAt(at);
    // A right click below the last entry brings up no menu, as its actions need an entry to work
    // on.
    if (!entry.isValid()) return;
    {
      // Keeps the change of the current entry from reaching the currentChanged connection in
      // buildList(), which could send lbExtFilesClick a second time.
      const QSignalBlocker blocker(list->selectionModel());
      list->setCurrentIndex(entry);
    }
    // With its selection model's signals blocked the view has not heard of the new selection, so
    // it is told to repaint.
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
  // The width is the larger of the stored one and the caption's plus 12 pixels of padding. At 96
  // dpi a caption 70 pixels wide with 72 stored gives 82.
  button->setFixedSize(WidthShowing(button, caption, storedWidth, Scaled(12)), Scaled(25));
  connect(button, &QPushButton::clicked, this, [this, event] { handler_(event); });
  return button;
}

QWidget* MainWindow::widget(const char* name) const {
  // Searches all descendants by object name, which is why the builders name their widgets; an
  // unknown name gives null.
  return findChild<QWidget*>(name);
}

logsifter::toolkit::Controls MainWindow::controls() {
  // Each call makes new adapters for the inner widgets and keeps the earlier ones alive in
  // `owned`. Those for the window, the dialog and the boxes are the constructor's and are shared
  // by all calls.
  Adapters& a = *adapters_;
  auto button = [&](QPushButton* b) -> Button& { return a.make<ButtonAdapter>(b); };
  auto label = [&](QLabel* l) -> Label& { return a.make<LabelAdapter>(l); };
  return {.Form1 = *a.window,
          .btnOpen = button(w_.btnOpen),
          .btnSortDate = button(w_.btnSortDate),
          .btnSortID = button(w_.btnSortID),
          .btnExt = button(w_.btnExt),
          .btnErrorCheck = button(w_.btnErrorCheck),
          .btnStop = button(w_.btnStop),
          .lblFileSize = label(w_.lblFileSize),
          .lblCount = label(w_.lblCount),
          .lblTime = label(w_.lblTime),
          .edtExtFile = a.make<EditAdapter>(w_.edtExtFile),
          .Memo1 = a.make<MemoAdapter>(w_.Memo1),
          .lbExtFiles = a.make<ListAdapter>(w_.lbExtFiles, w_.entries),
          .ProgressBar1 = a.make<ProgressAdapter>(w_.ProgressBar1),
          .OpenDialog1 = *a.dialog,
          .boxes = *a.boxes,
          .worker = worker_};
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Saved before the question, so the layout is stored even if the user then decides not to close.
  rememberLayout();
  if (!worker_.busy()) return QMainWindow::closeEvent(event);
  QMessageBox question(QMessageBox::Question, Q(applicationTitle_),
                       "A command is running. Stop it, keeping nothing partial, and close?",
                       QMessageBox::Yes | QMessageBox::No, this);
  // exec() runs its own event loop, so the command goes on and may end while the box is up; the
  // worker's beforeDone callback finds the box through this pointer. It is cleared right
  // afterwards because the box lives on this stack frame.
  closeQuestion_ = &question;
  const int answer = question.exec();
  closeQuestion_ = nullptr;
  // No, dismissing the box and a run that has just ended all come here, and the window stays open.
  if (answer != QMessageBox::Yes) return event->ignore();
  // Set before the stop is requested, so a command asking something while it winds down gets "no"
  // at once instead of a new box.
  closing_ = true;
  // This only requests the stop. The loop below keeps handling events until the worker is no
  // longer busy, so the window does not close under a running command.
  handler_(Event::StopRequested);
  while (worker_.busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  // Qt sends LocaleChange when the locale changes. The base class still gets this and every other
  // change.
  if (event->type() == QEvent::LocaleChange) handler_(Event::RegionalSettingsChanged);
  QMainWindow::changeEvent(event);
}

}  // namespace logsifter::toolkit::qt
