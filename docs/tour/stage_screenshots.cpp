// Takes the README's pictures: the real window as it starts and at each stage of a sample log,
// with the boxes it shows, and the view of the log with one key's lines listed, one PNG each.
//   stage_screenshots SAMPLE_LOG OUTPUT_FOLDER [WIDTHxHEIGHT SUFFIX]
// Error split is offered when a file Logsifter.ini stands in the working folder.
#include <QApplication>
#include <QTimer>
#include <string>

#include "main/form.h"
#include "main/viewed_file.h"
#include "toolkit/headless/headless.h"
#include "toolkit/qt/qt_window.h"
#include "toolkit/qt/view_window.h"

namespace toolkit = logsifter::toolkit;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return 2;
  const std::string log = argv[1];
  const std::string out = argv[2];
  const std::string suffix = argc == 5 ? argv[4] : "";
  QApplication application(argc, argv);
  logsifter::RunState state;
  logsifter::TForm1* form = nullptr;
  toolkit::qt::MainWindow window("Logsifter",
                                 [&form](toolkit::Event event) { form->handle(event); });
  if (argc == 5) {
    const QStringList size = QString(argv[3]).split('x');
    window.resize(size.value(0).toInt(), size.value(1).toInt());
  }
  window.show();
  // Each run of the dialog is answered with the next file of the tour.
  toolkit::headless::FileDialog dialog;
  toolkit::Controls controls = window.controls();
  logsifter::TForm1 Form1(toolkit::WithDialogs(controls, dialog, controls.boxes), state);
  form = &Form1;
  Form1.FormCreate();

  const auto picture = [&](const char* name) {
    return QString::fromStdString(out + "/" + name + suffix + ".png");
  };
  // The boxes the window shows are answered as they come; the one named is pictured first.
  const char* nextBox = nullptr;
  QTimer boxWatch;
  QObject::connect(&boxWatch, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    if (nextBox) box->grab().save(picture(nextBox));
    nextBox = nullptr;
    box->close();
  });
  boxWatch.start(200);
  const auto shoot = [&](const char* name) {
    while (Form1.running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    window.grab().save(picture(name));
  };

  using toolkit::Event;
  const std::string dateFile = log + "_2020-08-03.csv";
  shoot("window");
  dialog.choose(log);
  nextBox = "notice";
  Form1.handle(Event::btnOpenClick);
  shoot("stage1-open");
  Form1.handle(Event::btnSortDateClick);
  shoot("stage2-split-by-date");
  dialog.choose(dateFile);
  Form1.handle(Event::btnOpenClick);
  Form1.handle(Event::btnSortIDClick);
  shoot("stage3-key-index");
  Form1.handle(Event::btnExtClick);
  shoot("stage4-extract");
  dialog.choose(dateFile);
  Form1.handle(Event::btnErrorCheckClick);
  shoot("stage5-error-split");

  // The view of the log, with every line of one key listed below its lines.
  auto* view = new toolkit::qt::ViewWindow(logsifter::ViewOf(log));
  view->resize(window.size());
  view->show();
  while (view->indexing()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const std::string key = view->lines()->shownLines().front().text.substr(0, 13);
  view->listAll(QString::fromStdString(key), false, true);
  while (view->listing()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  view->grab().save(picture("view-filtered"));
  // Lines of the third line's key, two lines marked and the marked lines listed.
  view->goToLine(3);
  view->listLinesOfKey(3);
  while (view->listing()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  view->grab().save(picture("view-key"));
  view->toggleMark(5);
  view->toggleMark(9);
  view->listMarks();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  view->grab().save(picture("view-marks"));
  view->close();
  return 0;
}
