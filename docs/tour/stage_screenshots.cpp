// Takes the README's pictures: the real window at each stage of a sample log, one PNG each.
//   stage_screenshots SAMPLE_LOG OUTPUT_FOLDER
#include <QApplication>
#include <QPixmap>
#include <deque>
#include <string>

#include "main/form.h"
#include "toolkit/headless/headless.h"
#include "toolkit/qt/qt_window.h"

namespace {

class QuietBoxes : public toolkit::Boxes {
 public:
  void showMessage(const std::string&) override {}
  void showError(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string log = argv[1];
  const std::string out = argv[2];
  QApplication application(argc, argv);
  logsifter::RunState state;
  logsifter::TForm1* form = nullptr;
  toolkit::qt::MainWindow window("Logsifter",
                                 [&form](toolkit::Event event) { form->handle(event); });
  window.show();
  // Each run of the dialog is answered with the next file of the tour.
  toolkit::headless::FileDialog dialog;
  QuietBoxes boxes;
  logsifter::TForm1 Form1(toolkit::WithDialogs(window.controls(), dialog, boxes), state);
  form = &Form1;
  Form1.FormCreate();
  auto shoot = [&](const char* name) {
    while (Form1.running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    window.grab().save(QString::fromStdString(out + "/" + name));
  };
  using toolkit::Event;
  const std::string dateFile = log + "_2020-08-03.csv";
  dialog.choose(log);
  Form1.handle(Event::btnOpenClick);
  shoot("stage1-open.png");
  Form1.handle(Event::btnSortDateClick);
  shoot("stage2-split-by-date.png");
  dialog.choose(dateFile);
  Form1.handle(Event::btnOpenClick);
  Form1.handle(Event::btnSortIDClick);
  while (Form1.running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  shoot("stage3-key-index.png");
  Form1.handle(Event::btnExtClick);
  shoot("stage4-extract.png");
  return 0;
}
