#include "toolkit/qt/qt_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "main/form.h"
#include "main/view_state.h"
#include "main/viewed_file.h"
#include "tests/test_files.h"
#include "toolkit/headless/headless.h"
#include "toolkit/qt/view_window.h"

namespace toolkit = logsifter::toolkit;

// Under LeakSanitizer: the caches that the system's font library keeps for the life of the process
// are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig";
}

namespace {

// A window that answers turns its loop at least this often, with a command or an index at work:
// longer than the pauses a loaded two-core machine gives a thread that is ready, far shorter than
// a wait on the input or on the index would be.
constexpr qint64 kAliveGapMs = 500;
// What may take long never takes this long but when it hangs.
constexpr qint64 kGiveUpMs = 120000;

QApplication& App() {
  static int argc = 1;
  static char name[] = "Logsifter";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends: destroying it during exit races Qt's own teardown.
  static QApplication* app = new QApplication(argc, argv);
  // What the window remembers between runs goes to a folder of the tests' own.
  static testing_files::TempDir settings;
  static const bool kept = [] {
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(settings.path("settings")));
    return true;
  }();
  (void)kept;
  return *app;
}

// The window's drop handler, reached as a drop reaches it.
struct Droppable : toolkit::qt::MainWindow {
  using MainWindow::MainWindow;
  void drop(QDropEvent* event) { dropEvent(event); }
};

class QtWindowTest : public testing::Test {
 protected:
  QtWindowTest()
      : app((App(), QSettings().clear(), App())),
        window("Logsifter", [this](toolkit::Event event) { events.push_back(event); }) {}
  // Where a control stands: in its panel for a panel's controls, else in the client area.
  QRect placed(const char* name) {
    QWidget* control = window.widget(name);
    QWidget* frame = control->parentWidget();
    while (frame->objectName() != "client" && !frame->objectName().startsWith("pnl")) {
      frame = frame->parentWidget();
    }
    return {control->mapTo(frame, QPoint(0, 0)), control->size()};
  }
  QRect inClient(QWidget* control) {
    return {control->mapTo(window.centralWidget(), QPoint(0, 0)), control->size()};
  }
  void showAt(QSize size) {
    window.show();
    window.resize(size);
    Settle();
  }
  // Layouts ask for their turn level by level: a few turns of the event loop settle them all.
  static void Settle() {
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  }
  QApplication& app;
  std::vector<toolkit::Event> events;
  toolkit::qt::MainWindow window;
};

// The top row's controls, their captions included.
const char* const kTopRow[] = {
    "pnlVastrow",
    "pnlVastrowCaption",
    "btnOpen",
    "btnSortDate",
    "btnSortID",
    "pnlFilelSize",
    "pnlFilelSizeCaption",
    "lblFileSize",
    "pnlSelect",
    "pnlSelectCaption",
    "edtExtFile",
    "btnExt",
    "pnlCount",
    "pnlCountCaption",
    "lblCount",
    "pnlTime",
    "pnlTimeCaption",
    "lblTime",
    "btnErrorCheck",
};

TEST_F(QtWindowTest, ControlsStandWhereTheLayoutPutsThem) {
  window.show();
  Settle();
  // A face wider than the stored one widens the size panel for its caption and figure; the
  // select panel, the one that gives, makes way.
  const int grown = placed("pnlFilelSize").width() - 122;
  EXPECT_GE(grown, 0);
  // The Stop button beside the progress bar takes what its caption needs.
  const int stop = placed("btnStop").width();
  EXPECT_GT(stop, 0);
  const struct {
    const char* name;
    QRect rect;
  } layout[] = {
      {"pnlVastrow", {0, 24, 289, 33}},
      {"btnOpen", {49, 5, 72, 25}},
      {"btnSortDate", {127, 5, 75, 25}},
      {"btnSortID", {208, 5, 74, 25}},
      {"pnlFilelSize", {295, 24, 122 + grown, 33}},
      {"pnlSelect", {423 + grown, 24, 314 - grown, 33}},
      {"edtExtFile", {56, 7, 161 - grown, 21}},
      {"btnExt", {223 - grown, 5, 82, 25}},
      {"pnlCount", {743, 24, 172, 33}},
      {"pnlTime", {921, 24, 116, 33}},
      {"btnErrorCheck", {1043, 29, 47, 25}},
      {"ProgressBar1", {0, 60, 193 - stop, 21}},
      {"btnStop", {193 - stop, 60, stop, 21}},
      // Below the bar: no row of the list is covered.
      {"lbExtFiles", {0, 81, 193, 553}},
      {"Memo1", {199, 60, 891, 574}},
  };
  EXPECT_EQ(window.size(), QSize(1098, 642));
  for (const auto& control : layout) {
    ASSERT_NE(window.widget(control.name), nullptr) << control.name;
    EXPECT_EQ(placed(control.name), control.rect) << control.name;
  }
  EXPECT_EQ(window.windowTitle(), "Vastrow Logsifter (v.2.0)");
  EXPECT_EQ(static_cast<QLineEdit*>(window.widget("edtExtFile"))->text(),
            "KTQRZ-HNB0417,2020-08-12");
  EXPECT_FALSE(window.windowIcon().pixmap(32).isNull());
}

TEST_F(QtWindowTest, ThePreviewIsMonospacedAndTheBarShowsItsPercentage) {
  // Told by the advances, not by the face's own word: some monospaced faces do not say so.
  const QFontMetricsF metrics(window.widget("Memo1")->font());
  const qreal column = metrics.horizontalAdvance(QChar('M'));
  EXPECT_GT(column, 0);
  for (const QString text : {"i", "W", ".", "0"}) {
    EXPECT_NEAR(metrics.horizontalAdvance(text), column, 0.01) << text.toStdString();
  }
  // A Hangul syllable, drawn from a face of that script where the monospaced one has none, is
  // wide: well over a column, at most two.
  const qreal hangul = metrics.horizontalAdvance(QString::fromUtf8("\xED\x95\x9C"));
  EXPECT_GT(hangul, 1.4 * column);
  EXPECT_LE(hangul, 2 * column + 0.01);
  auto* bar = static_cast<QProgressBar*>(window.widget("ProgressBar1"));
  toolkit::Controls controls = window.controls();
  controls.ProgressBar1.setRange(0, 100);
  controls.ProgressBar1.setPosition(37);
  EXPECT_TRUE(bar->isTextVisible());
  EXPECT_EQ(bar->text(), "37%");
}

TEST_F(QtWindowTest, TheEditListAndMemoGrowWithTheWindow) {
  showAt({1198, 742});
  EXPECT_EQ(placed("Memo1"), QRect(199, 60, 991, 674));
  EXPECT_EQ(placed("lbExtFiles"), QRect(0, 81, 193, 653));
  EXPECT_EQ(placed("ProgressBar1").bottom() + 1, placed("lbExtFiles").top());
  EXPECT_EQ(placed("edtExtFile").width(), placed("pnlSelect").width() - 153);
  EXPECT_EQ(placed("btnErrorCheck"), QRect(1143, 29, 47, 25));
}

// At the smallest size the window allows and at a large one, with the widest figures the
// counters reach: every control of the top row stands whole inside the window, beside the one
// before it, each figure's text whole; the list and the preview take the rest.
TEST_F(QtWindowTest, TheTopRowStaysWholeFromTheMinimumSizeUpWithTheWidestFigures) {
  const logsifter::RegionalSettings settings;
  const std::string widestCount =
      logsifter::CountText(INT32_MIN, settings) + " / " + logsifter::CountText(INT32_MIN, settings);
  const std::string widestErrorSplit = std::to_string(INT32_MIN) + " / " +
                                       std::to_string(INT32_MIN) + " / " +
                                       std::to_string(INT32_MIN);
  const std::string widestSize = logsifter::CountText(INT64_MAX / 1024, settings);
  const std::string longestRun = logsifter::ElapsedText(9999.0 / 24, settings);
  toolkit::Controls controls = window.controls();
  window.show();
  Settle();
  const QSize minimum = window.minimumSize();
  EXPECT_LE(minimum.width(), 1098);
  EXPECT_LE(minimum.height(), 420);
  for (const QSize size : {minimum, QSize(1600, 1000)}) {
    for (const std::string& count : {widestCount, widestErrorSplit, std::string("0")}) {
      controls.lblCount.setCaption(count);
      controls.lblFileSize.setCaption(widestSize);
      controls.lblTime.setCaption(longestRun);
      Settle();
      window.resize(size);
      Settle();
      const QRect client = window.centralWidget()->rect();
      int right = -1;
      for (const char* name : kTopRow) {
        QWidget* control = window.widget(name);
        const QRect at = inClient(control);
        EXPECT_TRUE(client.contains(at)) << name << " at " << size.width() << "x" << size.height();
        if (auto* label = qobject_cast<QLabel*>(control)) {
          EXPECT_GE(label->contentsRect().width(),
                    label->fontMetrics().horizontalAdvance(label->text()))
              << name << ": " << label->text().toStdString();
        }
        if (std::string_view(name).starts_with("pnl") &&
            !std::string_view(name).ends_with("Caption")) {
          EXPECT_GT(at.left(), right) << name;
          right = at.right();
        }
      }
      EXPECT_EQ(inClient(window.widget("Memo1")).right(), client.right() - 8);
      EXPECT_EQ(inClient(window.widget("lbExtFiles")).bottom(), client.bottom() - 8);
    }
  }
}

TEST_F(QtWindowTest, TheEntryMenuOpensViewsOrShowsTheFileAndTheTooltipShowsTheEntryWhole) {
  toolkit::Controls controls = window.controls();
  const std::string entry = "app.csv_2020-08-01.csv,3697,11:41:42";
  controls.lbExtFiles.add(entry);
  QApplication::processEvents();
  auto* list = static_cast<QListView*>(window.widget("lbExtFiles"));
  EXPECT_EQ(list->model()->index(0, 0).data(Qt::ToolTipRole).toString().toStdString(), entry);
  auto* menu = window.findChild<QMenu*>("lbExtFilesMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[0]->text(), "Open");
  EXPECT_EQ(menu->actions()[1]->text(), "View");
  EXPECT_EQ(menu->actions()[2]->text(), "Show in Folder");
  // A right click on an entry picks it as a click does, then offers the menu.
  emit list->customContextMenuRequested(list->visualRect(list->model()->index(0, 0)).center());
  menu->hide();
  for (QAction* action : menu->actions()) action->trigger();
  EXPECT_EQ(events,
            (std::vector<toolkit::Event>{
                toolkit::Event::lbExtFilesClick, toolkit::Event::lbExtFilesOpenEntry,
                toolkit::Event::lbExtFilesViewEntry, toolkit::Event::lbExtFilesShowFolder}));
}

TEST_F(QtWindowTest, ThePreviewsMenuOffersAViewOfTheFile) {
  auto* memo = static_cast<QPlainTextEdit*>(window.widget("Memo1"));
  emit memo->customContextMenuRequested(QPoint(5, 5));
  auto* menu = window.findChild<QMenu*>("Memo1Menu");
  ASSERT_NE(menu, nullptr);
  ASSERT_FALSE(menu->actions().isEmpty());
  EXPECT_EQ(menu->actions()[0]->text(), "View");
  menu->actions()[0]->trigger();
  menu->close();
  EXPECT_EQ(events, std::vector<toolkit::Event>{toolkit::Event::Memo1ViewFile});
}

TEST_F(QtWindowTest, StatesAndTextsReachTheWidgets) {
  toolkit::Controls controls = window.controls();
  controls.btnSortID.setEnabled(false);
  controls.lblCount.setCaption("3 / 250,000");
  controls.Form1.setCaption("Vastrow Logsifter (v.2.0) - app.csv");
  controls.ProgressBar1.setRange(0, 100);
  controls.ProgressBar1.setPosition(140);
  controls.Memo1.appendLine("Extrating .... app.csv_2020-08-12.csv");
  controls.lbExtFiles.add("first");
  controls.lbExtFiles.add("second");
  controls.lbExtFiles.select(1);
  QApplication::processEvents();
  EXPECT_FALSE(window.widget("btnSortID")->isEnabled());
  EXPECT_EQ(static_cast<QLabel*>(window.widget("lblCount"))->text(), "3 / 250,000");
  EXPECT_EQ(window.windowTitle(), "Vastrow Logsifter (v.2.0) - app.csv");
  EXPECT_EQ(static_cast<QProgressBar*>(window.widget("ProgressBar1"))->value(), 100);
  EXPECT_EQ(static_cast<QPlainTextEdit*>(window.widget("Memo1"))->toPlainText(),
            "Extrating .... app.csv_2020-08-12.csv");
  EXPECT_EQ(controls.lbExtFiles.selectedIndex(), 1);
  EXPECT_EQ(controls.lbExtFiles.item(1), "second");
  EXPECT_THROW(controls.lbExtFiles.item(2), std::out_of_range);
  EXPECT_TRUE(events.empty());  // selecting by program runs no handler

  static_cast<QPushButton*>(window.widget("btnOpen"))->click();
  EXPECT_EQ(events, std::vector<toolkit::Event>{toolkit::Event::btnOpenClick});
  controls.lbExtFiles.clear();
  EXPECT_EQ(controls.lbExtFiles.selectedIndex(), -1);
}

TEST_F(QtWindowTest, TheWaysInAFileGivenCtrlOEnterAndStop) {
  using toolkit::Event;
  toolkit::Controls controls = window.controls();
  window.show();
  Settle();
  // A file named on the command line is the file to open, taken once; those named after it are
  // counted, not opened.
  window.openFiles({"/logs/app.csv", "/logs/b.csv"});
  EXPECT_EQ(events, std::vector<Event>{Event::FileToOpen});
  EXPECT_EQ(controls.Form1.takeFileToOpen(), "/logs/app.csv");
  EXPECT_EQ(controls.Form1.takeFileToOpen(), "");
  EXPECT_EQ(controls.Form1.takeFilesLeftOut(), 1u);
  // So is a file dropped on the window, as its drop handler takes it.
  EXPECT_TRUE(window.acceptDrops());
  std::vector<Event> dropped;
  Droppable target("Logsifter", [&](Event event) { dropped.push_back(event); });
  toolkit::Controls targetControls = target.controls();
  QMimeData data;
  // A name that is no UTF-8 keeps its bytes.
  data.setUrls(
      {QUrl::fromEncoded("file:///logs/dropped%FF.csv"), QUrl::fromLocalFile("/logs/second.csv")});
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  target.drop(&drop);
  EXPECT_EQ(dropped, std::vector<Event>{Event::FileToOpen});
  EXPECT_EQ(targetControls.Form1.takeFileToOpen(), "/logs/dropped\xFF.csv");
  EXPECT_EQ(targetControls.Form1.takeFilesLeftOut(), 1u);

  events.clear();
  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
  controls.lbExtFiles.add("first");
  controls.lbExtFiles.select(0);
  window.widget("lbExtFiles")->setFocus();
  QTest::keyClick(window.widget("lbExtFiles"), Qt::Key_Return);
  // Stop answers only while a command runs.
  static_cast<QPushButton*>(window.widget("btnStop"))->click();
  controls.btnStop.setEnabled(true);
  static_cast<QPushButton*>(window.widget("btnStop"))->click();
  EXPECT_EQ(events, (std::vector<Event>{Event::btnOpenClick, Event::lbExtFilesDblClick,
                                        Event::StopRequested}));
}

// The files opened lately are offered in the Open button's menu, the last first, ten at most; the
// window's size and the splitter come back in the next run.
TEST_F(QtWindowTest, RecentFilesAndTheLayoutAreRemembered) {
  toolkit::Controls controls = window.controls();
  for (int i = 0; i < 12; ++i)
    controls.Form1.noteFileOpened("/logs/log" + std::to_string(i) + ".csv");
  controls.Form1.noteFileOpened("/logs/log3.csv");
  const QStringList recent = QSettings().value("recentFiles").toStringList();
  ASSERT_EQ(recent.size(), 10);
  EXPECT_EQ(recent[0], "/logs/log3.csv");
  EXPECT_EQ(recent[1], "/logs/log11.csv");
  EXPECT_EQ(recent.count("/logs/log3.csv"), 1);
  EXPECT_EQ(QSettings().value("lastFolder").toString(), "/logs");

  showAt({1300, 800});
  auto* splitter = window.findChild<QSplitter*>("splitter");
  splitter->setSizes({300, 900});
  Settle();
  const QList<int> sizes = splitter->sizes();
  window.close();
  toolkit::qt::MainWindow next("Logsifter", [](toolkit::Event) {});
  next.show();
  Settle();
  EXPECT_EQ(next.size(), QSize(1300, 800));
  EXPECT_EQ(next.findChild<QSplitter*>("splitter")->sizes(), sizes);
  EXPECT_NE(next.findChild<QMenu*>("btnOpenMenu"), nullptr);
}

// The program answers --help and --version on the terminal, without a window and without any
// display to show one on (over ssh, on a server).
TEST(WindowProgram, HelpAndVersionOnTheTerminal) {
  for (const auto& [option, expected] :
       {std::pair("--version", "Logsifter 2.0\n"), std::pair("--help", "[FILE]")}) {
    const std::string command =
        std::string("env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY ") + LOGSIFTER_WINDOW +
        " " + option;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string shown;
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) shown.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << option;
    EXPECT_NE(shown.find(expected), std::string::npos) << shown;
  }
}

// The box that is up, once it is: what it says, and its details; it is then closed.
struct ShownBox {
  QString text, detail;
};
ShownBox CloseTheBoxShown() {
  ShownBox shown;
  QElapsedTimer clock;
  clock.start();
  while (shown.text.isEmpty() && clock.elapsed() < kGiveUpMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = {box->text(), box->detailedText()};
      box->done(QMessageBox::Ok);
    }
  }
  return shown;
}

// A long name in a box may wrap after its separators, never cut; the details say what happened.
TEST_F(QtWindowTest, AnErrorBoxShowsALongNameWholeAndTheDetailBesideIt) {
  const std::string name = "/srv/logs/" + std::string(60, 'a') + "_2020-08-12.csv";
  ShownBox shown;
  QTimer::singleShot(0, [&] { shown = CloseTheBoxShown(); });
  window.controls().boxes.showError("Cannot create file \"" + name + "\".", "No space left");
  QString whole = shown.text;
  whole.remove(QChar(0x200B));
  EXPECT_EQ(whole.toStdString(), "Cannot create file \"" + name + "\".");
  EXPECT_TRUE(shown.text.contains(QString("/") + QChar(0x200B))) << shown.text.toStdString();
  EXPECT_EQ(shown.detail.toStdString(), "No space left");
}

// Closing the window during a run asks whether to stop it; a run that ends first makes the
// question moot: it goes away by itself, what the run shows comes, and the window stays.
TEST_F(QtWindowTest, ACloseQuestionThatTheRunsEndMakesMootGoesAway) {
  window.show();
  Settle();
  std::atomic<bool> release = false;
  bool done = false;
  window.controls().worker.start(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      [&] { done = true; });
  bool asked = false;
  QTimer::singleShot(0, [&] {
    QElapsedTimer clock;
    clock.start();
    while (!asked && clock.elapsed() < kGiveUpMs) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      asked = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
    }
    release = true;
  });
  window.close();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(done);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(QtWindowTest, AMillionEntriesReachTheList) {
  toolkit::Controls controls = window.controls();
  for (int i = 0; i < 1000000; ++i) controls.lbExtFiles.add("K" + std::to_string(i));
  controls.lbExtFiles.select(0);
  QApplication::processEvents();
  auto* view = static_cast<QListView*>(window.widget("lbExtFiles"));
  EXPECT_EQ(view->model()->rowCount(), 1000000);
  EXPECT_EQ(controls.lbExtFiles.item(999999), "K999999");
  EXPECT_EQ(controls.lbExtFiles.selectedIndex(), 0);
}

}  // namespace

namespace {

// Answers the file dialog with one file, counting how often it was shown.
class CountingDialog : public toolkit::FileDialog {
 public:
  bool execute() override {
    ++shown;
    return true;
  }
  std::string fileName() const override { return name; }
  void setFileName(const std::string& chosen) override { name = chosen; }
  std::string name;
  int shown = 0;
};

// The longest time between two turns of the event loop while it runs for `ms` milliseconds.
qint64 LongestGapWhileTurning(int ms) {
  toolkit::qt::LoopGapMeter gaps(5);
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return gaps.longestMs();
}

// Turns the event loop until `done` holds, or gives up on a run that hangs.
bool TurnUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < kGiveUpMs)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(QtWindowCommand, StaysAliveWhileSplitByDateWaitsOnItsInputAndEscStopsIt) {
  App();
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  testing_files::WriteBytes(dir.path("app.csv_2020-08-12.csv"), "kept as it was\r\n");
  testing_files::WriteBytes(dir.path("app.csv_Null.csv"), "kept as it was\r\n");

  // A writer that sends lines of changing dates, then stalls with the FIFO open.
  std::promise<void> release;
  std::atomic<bool> written = false;
  std::thread writer([&log, &written, stalled = release.get_future()] {
    const int fd = open(log.c_str(), O_WRONLY);
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
      lines += "KTQRZ-HNB0417,2020-08-1" + std::to_string(i % 3) + ",line\r\n";
    }
    for (size_t at = 0; at < lines.size();) {
      const ssize_t n = write(fd, lines.data() + at, lines.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    written = true;
    stalled.wait();
    close(fd);
  });

  std::unique_ptr<logsifter::TForm1> form;
  toolkit::qt::MainWindow window("Logsifter",
                                 [&form](toolkit::Event event) { form->handle(event); });
  CountingDialog dialog;
  dialog.name = log;
  toolkit::headless::Boxes boxes;
  logsifter::RunState state;
  form = std::make_unique<logsifter::TForm1>(toolkit::WithDialogs(window.controls(), dialog, boxes),
                                             state);
  form->FormCreate();
  window.show();
  auto* btnOpen = static_cast<QPushButton*>(window.widget("btnOpen"));
  ASSERT_TRUE(btnOpen->isEnabled());

  form->handle(toolkit::Event::btnSortDateClick);
  EXPECT_TRUE(form->running());
  // Every line is written and read: the command waits on its stalled input.
  EXPECT_TRUE(TurnUntil([&] { return written.load(); }));
  EXPECT_LE(LongestGapWhileTurning(1500), kAliveGapMs);
  EXPECT_TRUE(form->running());
  EXPECT_FALSE(btnOpen->isEnabled());
  QTest::mouseClick(btnOpen, Qt::LeftButton);

  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(TurnUntil([&] { return !form->running(); }));
  QApplication::processEvents();
  EXPECT_EQ(dialog.shown, 0);  // the click made during the run is never carried out
  EXPECT_TRUE(btnOpen->isEnabled());
  EXPECT_EQ(boxes.messages, std::vector<std::string>{logsifter::kStoppedText});
  EXPECT_TRUE(boxes.errors.empty());
  // Under the files the run began, Memo1 says they are gone with it.
  const QString memo = static_cast<QPlainTextEdit*>(window.widget("Memo1"))->toPlainText();
  EXPECT_TRUE(memo.contains("Extrating .... ")) << memo.toStdString();
  EXPECT_TRUE(memo.endsWith(logsifter::kNotKeptLine)) << memo.toStdString();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.root())) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"app.csv", "app.csv_2020-08-12.csv", "app.csv_Null.csv"}));
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_2020-08-12.csv")), "kept as it was\r\n");
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_Null.csv")), "kept as it was\r\n");

  release.set_value();
  writer.join();
}

}  // namespace

namespace {

// A log of `count` numbered lines.
std::string NumberedLines(int from, int count) {
  std::string text;
  for (int n = from; n < from + count; ++n)
    text += "KTQRZ-HNB0417,2020-08-12,line " + std::to_string(n) + ",\r\n";
  return text;
}

// A view of a file, in a cache of the test's own.
struct ViewFixture {
  ViewFixture() {
    App();
    setenv("XDG_CACHE_HOME", dir.path("cache").c_str(), 1);
  }
  ~ViewFixture() { unsetenv("XDG_CACHE_HOME"); }
  toolkit::qt::ViewWindow* open(const std::string& file) {
    auto* view = new toolkit::qt::ViewWindow(logsifter::ViewOf(file));
    view->show();
    return view;
  }
  testing_files::TempDir dir;
};

std::vector<std::string> ShownTexts(const toolkit::qt::ViewWindow& view) {
  std::vector<std::string> texts;
  for (const toolkit::ViewLine& line : view.lines()->shownLines()) texts.push_back(line.text);
  return texts;
}

TEST(QtView, ShowsTheFirstLinesAtOnceThenAnyLineOnceIndexed) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 300000));
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  QApplication::processEvents();
  ASSERT_FALSE(ShownTexts(*view).empty());
  EXPECT_EQ(ShownTexts(*view).front(), "KTQRZ-HNB0417,2020-08-12,line 1,");
  // The window answers while the index is built.
  EXPECT_LT(LongestGapWhileTurning(1500), kAliveGapMs);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  EXPECT_EQ(view->lines()->lineCount(), 300000);
  EXPECT_EQ(view->status().toStdString(),
            logsifter::CountText(300000, logsifter::ReadRegionalSettings()) + " lines");
  view->goToLine(250000);
  view->lines()->viewport()->repaint();
  const std::vector<std::string> shown = ShownTexts(*view);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "KTQRZ-HNB0417,2020-08-12,line 250000,"),
            shown.end());
  view->close();
  ASSERT_TRUE(TurnUntil([&] { return view.isNull(); }));
  // The index kept: the next view of the file scrolls through all of it at once.
  QPointer<toolkit::qt::ViewWindow> again = f.open(log);
  EXPECT_EQ(again->lines()->lineCount(), 300000);
  again->close();
}

TEST(QtView, FindGoesEitherWayAndHighlightsItsHits) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 20000));
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  view->find("LINE 12345,", false, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->finding(); }));
  EXPECT_EQ(view->lines()->foundLine(), 12345);
  EXPECT_NE(view->status().indexOf("Found at line"), -1) << view->status().toStdString();
  view->find("line 99,", true, false);
  ASSERT_TRUE(TurnUntil([&] { return !view->finding(); }));
  EXPECT_EQ(view->lines()->foundLine(), 99);
  view->find("absent", true, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->finding(); }));
  EXPECT_NE(view->status().indexOf("Not found: \"absent\""), -1);
  EXPECT_EQ(view->lines()->foundLine(), 99);
  // Past the end, a find goes on from the start, and says so; backwards, from the end.
  view->find("line 50,", true, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->finding(); }));
  EXPECT_EQ(view->lines()->foundLine(), 50);
  EXPECT_NE(view->status().indexOf("on from the start: the end was passed"), -1)
      << view->status().toStdString();
  view->find("line 19999,", true, false);
  ASSERT_TRUE(TurnUntil([&] { return !view->finding(); }));
  EXPECT_EQ(view->lines()->foundLine(), 19999);
  EXPECT_NE(view->status().indexOf("on from the end: the start was passed"), -1)
      << view->status().toStdString();
  view->close();
}

// List all fills the pane below the lines with every line that holds the text, numbered; a click
// goes to the line; a wrong expression and a stop say so.
TEST(QtView, ListAllListsEveryLineThatHoldsTheTextAndAClickGoesToIt) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 50000) + "KTQRZ-HNB0417," +
                                     std::string(2000, 'x') + "line 777 long\r\n");
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  view->listAll("line 7[0-9]7,", true, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->listing(); }));
  QAbstractItemModel* rows = view->filteredList()->model();
  ASSERT_TRUE(view->filteredList()->isVisible());
  ASSERT_EQ(rows->rowCount(), 10);
  EXPECT_EQ(rows->index(0, 0).data().toString(),
            QLocale().toString(707) + "  KTQRZ-HNB0417,2020-08-12,line 707,");
  EXPECT_NE(view->status().indexOf("10 lines hold \"line 7[0-9]7,\""), -1)
      << view->status().toStdString();
  const QRect third = view->filteredList()->visualRect(rows->index(2, 0));
  QTest::mouseClick(view->filteredList()->viewport(), Qt::LeftButton, {}, third.center());
  EXPECT_EQ(view->lines()->foundLine(), 727);
  // A line longer than a row shows is cut, and says it goes on.
  view->listAll("777 long", false, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->listing(); }));
  ASSERT_EQ(rows->rowCount(), 1);
  EXPECT_TRUE(rows->index(0, 0).data().toString().endsWith("(the line goes on)"));
  view->listAll("(unclosed", true, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->listing(); }));
  EXPECT_NE(view->status().indexOf("Cannot list:"), -1) << view->status().toStdString();
  EXPECT_EQ(rows->rowCount(), 0);
  view->close();
}

// While the view follows the end, the list goes on with the file: the lines it gains that hold
// the text are listed after those found before, the last line found again once it is whole.
TEST(QtView, TheListGoesOnWithAFollowedFile) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 1000) + "KTQRZ-HNB0417,2020-08-12,line 7");
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  QTest::keyClick(view->lines(), Qt::Key_End, Qt::ControlModifier);
  ASSERT_TRUE(view->following());
  view->listAll("line 7", false, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->listing(); }));
  QAbstractItemModel* rows = view->filteredList()->model();
  // 7, 70 to 79, 700 to 799, and the last line, unfinished.
  EXPECT_EQ(rows->rowCount(), 1 + 10 + 100 + 1);
  std::ofstream(log, std::ios::app | std::ios::binary)
      << "7,\r\n" + NumberedLines(1001, 10) + "KTQRZ-HNB0417,2020-08-12,line 7777,\r\n";
  ASSERT_TRUE(TurnUntil([&] { return rows->rowCount() == 1 + 10 + 100 + 2 && !view->listing(); }));
  EXPECT_TRUE(rows->index(111, 0).data().toString().endsWith("line 77,"))
      << rows->index(111, 0).data().toString().toStdString();
  EXPECT_TRUE(rows->index(112, 0).data().toString().endsWith("line 7777,"));
  view->close();
}

// The strip beside the lines shows where the lines listed and the marked lines lie in the file; a
// click on it goes there.
TEST(QtView, TheStripShowsWhereListedAndMarkedLinesLie) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 10000));
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  view->listAll("line 9999,", false, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->listing(); }));
  view->toggleMark(2);
  toolkit::qt::LinesStrip* strip = view->strip();
  strip->repaint();
  const int last = strip->height() - 1;
  ASSERT_EQ(strip->listedAt().size(), 1u);
  EXPECT_GE(strip->listedAt().front(), last - 1);
  ASSERT_EQ(strip->markedAt(), std::vector<int>{0});
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(2, strip->height() / 2));
  const auto [first, end] = strip->linesAt(strip->height() / 2);
  EXPECT_EQ(view->lines()->foundLine(), first);
  EXPECT_GT(first, 4000);
  EXPECT_LT(first, 6000);
  view->close();
}

// A hit past the 64 KiB a line shows is told where it lies.
TEST(QtView, AHitPastThePartShownIsToldWhereItLies) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(
      log, NumberedLines(1, 2) + std::string(100000, 'x') + "needle\r\n" + NumberedLines(4, 5));
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  view->find("needle", true, true);
  ASSERT_TRUE(TurnUntil([&] { return view->status().indexOf("lies past the part shown") != -1; }))
      << view->status().toStdString();
  const std::string where = "Found at line 3: the hit, at character " +
                            logsifter::CountText(100001, logsifter::ReadRegionalSettings()) + ",";
  EXPECT_NE(view->status().toStdString().find(where), std::string::npos)
      << view->status().toStdString();
  view->close();
}

// Once the file is indexed, the strip marks where each record date begins.
TEST(QtView, TheStripShowsWhereTheDatesBegin) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  std::string text = NumberedLines(1, 5000);
  for (int n = 5001; n <= 10000; ++n)
    text += "KTQRZ-HNB0417,2020-08-13,line " + std::to_string(n) + ",\r\n";
  testing_files::WriteBytes(log, text);
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  toolkit::qt::LinesStrip* strip = view->strip();
  ASSERT_TRUE(TurnUntil([&] {
    strip->repaint();
    return !view->indexing() && !strip->datesAt().empty();
  }));
  ASSERT_EQ(strip->datesAt().size(), 1u);
  const auto [first, end] = strip->linesAt(strip->datesAt().front());
  EXPECT_LE(first, 5001);
  EXPECT_GT(end, 5001);
  view->close();
}

// Lines of this key lists the lines whose ID key is that of the line marked; Go to date goes to the
// first line of a record date.
TEST(QtView, TheLinesOfAKeyAreListedAndADateIsGoneTo) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  std::string text;
  for (int n = 1; n <= 3000; ++n) {
    text += "KTQRZ-HNB04" + std::to_string(10 + n % 3) + ",2020-08-1" + std::to_string(n / 1000) +
            ",line " + std::to_string(n) + "\r\n";
  }
  testing_files::WriteBytes(log, text);
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  view->goToLine(1500);
  view->lines()->viewport()->repaint();
  view->listLinesOfKey(1500);
  ASSERT_TRUE(TurnUntil([&] { return !view->listing(); }));
  // Line 1500 is of key KTQRZ-HNB0410 and date 2020-08-11: every third line of the 1000 of it.
  QAbstractItemModel* rows = view->filteredList()->model();
  EXPECT_EQ(rows->rowCount(), 333);
  EXPECT_TRUE(rows->index(0, 0).data().toString().endsWith("KTQRZ-HNB0410,2020-08-11,line 1002"))
      << rows->index(0, 0).data().toString().toStdString();
  view->goToDate("2020-08-12");
  ASSERT_TRUE(TurnUntil([&] { return !view->finding(); }));
  EXPECT_EQ(view->lines()->foundLine(), 2000);
  view->goToDate("2020-09-01");
  ASSERT_TRUE(TurnUntil([&] { return !view->finding(); }));
  EXPECT_NE(view->status().indexOf("No line of the date 2020-09-01"), -1)
      << view->status().toStdString();
  view->close();
}

// Ctrl+M marks a line, F2 goes from mark to mark; Ctrl+C copies the lines selected, else those
// marked, else the one the view marks; the marked lines are listed in the pane.
TEST(QtView, MarksAreGoneThroughAndCopiesTakeTheLinesChosen) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 5000));
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  const auto line = [](int n) {
    return "KTQRZ-HNB0417,2020-08-12,line " + std::to_string(n) + ",";
  };
  view->goToLine(40);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), line(40) + "\n");
  view->toggleMark(3000);
  view->toggleMark(100);
  view->goToLine(200);
  QTest::keyClick(view, Qt::Key_F2);
  EXPECT_EQ(view->lines()->foundLine(), 3000);
  QTest::keyClick(view, Qt::Key_F2);
  EXPECT_EQ(view->lines()->foundLine(), 100);
  QTest::keyClick(view, Qt::Key_F2, Qt::ShiftModifier);
  EXPECT_EQ(view->lines()->foundLine(), 3000);
  view->copyLines(QClipboard::Clipboard);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            line(100) + "\n" + line(3000) + "\n");
  view->lines()->setSelection(std::pair<int64_t, int64_t>{12, 10});
  view->copyLines(QClipboard::Clipboard);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            line(10) + "\n" + line(11) + "\n" + line(12) + "\n");
  view->listMarks();
  QAbstractItemModel* rows = view->filteredList()->model();
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_TRUE(rows->index(1, 0).data().toString().endsWith(QString::fromStdString(line(3000))));
  view->close();
}

// A file of three billion lines, as a view is given it: every line by number, made up.
class BillionsOfLines : public toolkit::ViewedFile {
 public:
  static constexpr int64_t kLines = 3000000000;
  std::string name() const override { return "billions.csv"; }
  toolkit::ViewRules& rules() override { return rules_; }
  void index(const std::atomic<bool>&, const std::function<void(int64_t, int64_t)>&) override {}
  int64_t linesIndexed() const override { return kLines; }
  bool indexComplete() const override { return true; }
  int64_t bytesIndexed() const override { return kLines * 10; }
  int64_t size() const override { return kLines * 10; }
  bool readsAnyLineAtOnce() const override { return true; }
  std::vector<toolkit::ViewLine> lines(int64_t from, int32_t count) override {
    std::vector<toolkit::ViewLine> lines;
    for (int64_t n = from; n < from + count && n <= kLines; ++n)
      lines.push_back({"line " + std::to_string(n), false});
    return lines;
  }
  std::vector<toolkit::ViewLine> lastLines(int32_t count) override {
    return lines(kLines - count + 1, count);
  }
  std::optional<int64_t> find(const std::string&, bool, int64_t, bool, const std::atomic<bool>&,
                              const std::function<void(int64_t)>&) override {
    return std::nullopt;
  }
  void filter(const std::string&, bool, bool, toolkit::FilterField, const std::atomic<bool>&,
              const std::function<void(int64_t)>&) override {}
  std::string keyOf(const std::string&) const override { return {}; }
  std::string dateOf(const std::string&) const override { return {}; }
  std::optional<int64_t> firstLineOfDate(const std::string&, const std::atomic<bool>&) override {
    return std::nullopt;
  }
  void filterOn(const std::atomic<bool>&, const std::function<void(int64_t)>&) override {}
  void clearFiltered() override {}
  int64_t filteredCount() const override { return 0; }
  toolkit::FilteredRow filteredRow(int64_t) const override { return {}; }
  int64_t filteredNumber(int64_t) const override { return 0; }
  bool toggleMark(int64_t) override { return false; }
  bool marked(int64_t) const override { return false; }
  std::optional<int64_t> nextMark(int64_t, bool) const override { return std::nullopt; }
  void listMarks() override {}
  Copied copiedText(std::optional<std::pair<int64_t, int64_t>>, int64_t) override { return {}; }
  toolkit::ViewLine wholeLine(int64_t line, size_t) override { return lines(line, 1).front(); }
  void keep() override {}
  void findDateStarts(const std::atomic<bool>&) override {}
  std::vector<std::pair<int64_t, std::string>> dateStarts() const override { return {}; }

 private:
  logsifter::ViewState rules_;
};

// Lines past the scroll bar's int range are reached: the end of three billion lines, a line at a
// time back from it, and Go to line anywhere.
TEST(QtView, TheLastOfThreeBillionLinesIsReached) {
  App();
  auto* view = new toolkit::qt::ViewWindow(std::make_unique<BillionsOfLines>());
  view->show();
  QApplication::processEvents();
  toolkit::qt::LinesView* lines = view->lines();
  lines->setLineCount(BillionsOfLines::kLines);
  QTest::keyClick(lines, Qt::Key_End, Qt::ControlModifier);
  lines->viewport()->repaint();
  ASSERT_FALSE(lines->shownLines().empty());
  EXPECT_EQ(lines->shownLines().back().text, "line 3000000000");
  EXPECT_TRUE(lines->atEnd());
  const int64_t top = lines->topLine();
  QTest::keyClick(lines, Qt::Key_Up);
  EXPECT_EQ(lines->topLine(), top - 1);
  view->goToLine(2999999999 - 5000);
  lines->viewport()->repaint();
  const auto shown = lines->shownLines();
  EXPECT_NE(std::find_if(shown.begin(), shown.end(),
                         [](const toolkit::ViewLine& line) {
                           return line.text == "line " + std::to_string(2999999999 - 5000);
                         }),
            shown.end());
  QTest::keyClick(lines, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(lines->topLine(), 1);
  view->close();
}

// A line longer than the view shows is seen whole, wrapped, in a pane of its own.
TEST(QtView, ALongLineIsSeenWholeInAPaneOfItsOwn) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  const std::string longLine = "KTQRZ-HNB0417," + std::string(300 * 1024, 'q') + "end";
  testing_files::WriteBytes(log, "first\n" + longLine + "\nlast\n");
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  view->lines()->viewport()->repaint();
  EXPECT_TRUE(view->lines()->shownLines().at(1).cut);
  view->showWholeLine(2);
  auto* pane = view->findChild<QDialog*>("wholeLine");
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->findChild<QPlainTextEdit*>()->toPlainText().toStdString(), longLine);
  view->close();
}

// A hit far right on its line is scrolled to sideways; Go to line marks the line; Left and Right
// move a character, Home and End to a line's ends.
TEST(QtView, AFindScrollsSidewaysToItsHitAndGoToLineMarksTheLine) {
  ViewFixture f;
  const std::string log = f.dir.path("wide.csv");
  testing_files::WriteBytes(
      log, NumberedLines(1, 100) + std::string(285, 'x') + "NEEDLE\n" + NumberedLines(101, 100));
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  view->resize(600, 400);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  QScrollBar* sideways = view->lines()->horizontalScrollBar();
  EXPECT_EQ(sideways->value(), 0);
  view->find("NEEDLE", true, true);
  ASSERT_TRUE(TurnUntil([&] { return !view->finding(); }));
  EXPECT_EQ(view->lines()->foundLine(), 101);
  // Once the screen of the line found is drawn.
  view->lines()->viewport()->repaint();
  QApplication::processEvents();
  const int charWidth = view->lines()->fontMetrics().horizontalAdvance(QLatin1Char('x'));
  const int hit = 285 * charWidth;
  EXPECT_LE(sideways->value(), hit);
  EXPECT_GE(sideways->value() + view->lines()->viewport()->width() - 80, hit) << sideways->value();

  QTest::keyClick(view->lines(), Qt::Key_Home);
  EXPECT_EQ(sideways->value(), 0);
  QTest::keyClick(view->lines(), Qt::Key_Right);
  EXPECT_EQ(sideways->value(), charWidth);
  QTest::keyClick(view->lines(), Qt::Key_End);
  EXPECT_EQ(sideways->value(), sideways->maximum());

  view->goToLine(150);
  EXPECT_EQ(view->lines()->foundLine(), 150);
  view->close();
}

// A file rewritten in place at its size is noticed, as the system tells of the write, and shown
// anew.
TEST(QtView, AFileRewrittenInPlaceAtItsSizeIsShownAnew) {
  ViewFixture f;
  const std::string log = f.dir.path("rewritten.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 50));
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  {
    std::fstream file(log, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file << "ABCDE";
  }
  ASSERT_TRUE(TurnUntil([&] {
    view->lines()->viewport()->repaint();
    const std::vector<std::string> texts = ShownTexts(*view);
    return !texts.empty() && texts.front().starts_with("ABCDE");
  }));
  view->close();
}

TEST(QtView, AnyBytesALongLineAndAGrowingFileFollowedAtItsEnd) {
  ViewFixture f;
  const std::string log = f.dir.path("odd.csv");
  testing_files::WriteBytes(log, "\xED\x95\x9C\xEA\xB8\x80 \xFF\xFE\r\n" +
                                     std::string(200000, 'x') + "\n" + NumberedLines(1, 100));
  QPointer<toolkit::qt::ViewWindow> view = f.open(log);
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  view->lines()->viewport()->repaint();
  const auto& shown = view->lines()->shownLines();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "\xED\x95\x9C\xEA\xB8\x80 \xFF\xFE");
  EXPECT_TRUE(shown[1].cut);
  EXPECT_EQ(shown[1].text.size(), 64u * 1024);
  // Ctrl+End: the end, followed as the file grows.
  QTest::keyClick(view->lines(), Qt::Key_End, Qt::ControlModifier);
  ASSERT_TRUE(TurnUntil([&] { return view->following(); }));
  {
    std::ofstream grow(log, std::ios::binary | std::ios::app);
    grow << NumberedLines(101, 50);
  }
  ASSERT_TRUE(TurnUntil([&] {
    view->lines()->viewport()->repaint();
    const std::vector<std::string> texts = ShownTexts(*view);
    return !texts.empty() && texts.back() == "KTQRZ-HNB0417,2020-08-12,line 150,";
  }));
  EXPECT_EQ(view->lines()->lineCount(), 152);
  // Scrolled up, by the wheel or by a key, the view no longer follows.
  QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->lines()->viewport(), &up);
  ASSERT_TRUE(TurnUntil([&] { return !view->following(); }));
  QTest::keyClick(view->lines(), Qt::Key_End, Qt::ControlModifier);
  ASSERT_TRUE(TurnUntil([&] { return view->following(); }));
  QTest::keyClick(view->lines(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_FALSE(view->following());
  view->close();
}

}  // namespace

namespace {

TEST(QtView, ACompressedFileIsReadAwayFromTheWindowsThread) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 30000));
  ASSERT_EQ(std::system(("gzip " + log).c_str()), 0);
  QPointer<toolkit::qt::ViewWindow> view = f.open(log + ".gz");
  ASSERT_TRUE(TurnUntil([&] { return !view->indexing(); }));
  EXPECT_EQ(view->lines()->lineCount(), 30000);
  view->goToLine(25000);
  ASSERT_TRUE(TurnUntil([&] {
    view->lines()->viewport()->repaint();
    const std::vector<std::string> texts = ShownTexts(*view);
    return std::find(texts.begin(), texts.end(), "KTQRZ-HNB0417,2020-08-12,line 25000,") !=
           texts.end();
  }));
  view->close();
}

}  // namespace

namespace {

// A view closed while it indexes a compressed file and reads its lines away ends its threads
// before the file goes.
TEST(QtView, AViewOfACompressedFileClosedWhileItIndexesEndsCleanly) {
  ViewFixture f;
  const std::string log = f.dir.path("app.csv");
  testing_files::WriteBytes(log, NumberedLines(1, 600000));
  ASSERT_EQ(std::system(("gzip " + log).c_str()), 0);
  for (int close = 0; close < 3; ++close) {
    QPointer<toolkit::qt::ViewWindow> view = f.open(log + ".gz");
    // Lines asked of the reader while the index is built: they are at work as the view closes.
    for (int64_t line = 1; line < 400000; line += 50000) {
      view->lines()->showLine(line);
      view->lines()->viewport()->repaint();
    }
    view->close();
    ASSERT_TRUE(TurnUntil([&] { return view.isNull(); }));
  }
}

}  // namespace
