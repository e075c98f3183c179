// Runs one command in the real window, so that benchmarks can set the window's figures beside
// those of the batch program: window_command COMMAND FILE, with COMMAND one of split-date,
// key-index, extract, error-split. Message boxes are answered at once. Prints the longest time
// the window's event loop went without turning while the command ran.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>

#include "main/form.h"
#include "records/system/opened_file.h"
#include "toolkit/qt/qt_window.h"

namespace records = logsifter::records;
namespace toolkit = logsifter::toolkit;

namespace {

class ChosenFile : public toolkit::FileDialog {
 public:
  explicit ChosenFile(std::string name) : name_(std::move(name)) {}
  bool execute() override { return true; }
  std::string fileName() const override { return name_; }
  void setFileName(const std::string& name) override { name_ = name; }

 private:
  std::string name_;
};

class AnsweredBoxes : public toolkit::Boxes {
 public:
  void showMessage(const std::string&) override {}
  void showError(const std::string& text, const std::string& detail) override {
    std::fprintf(stderr, "%s %s\n", text.c_str(), detail.c_str());
    failed = true;
  }
  // A log split before is split again: runs are timed alike.
  bool ask(const std::string&) override { return true; }
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string command = argv[1];
  QApplication application(argc, argv);
  logsifter::RunState state;
  logsifter::TForm1* form = nullptr;
  toolkit::qt::MainWindow window("Logsifter",
                                 [&form](toolkit::Event event) { form->handle(event); });
  window.show();
  ChosenFile dialog(argv[2]);
  AnsweredBoxes boxes;
  logsifter::TForm1 Form1(toolkit::WithDialogs(window.controls(), dialog, boxes), state);
  form = &Form1;
  Form1.FormCreate();
  QApplication::processEvents();
  using toolkit::Event;
  if (command == "extract") {
    Form1.handle(Event::btnOpenClick);
  } else {
    state.SrcSize = records::EntrySize(argv[2]);
  }
  const Event event = command == "split-date"  ? Event::btnSortDateClick
                      : command == "key-index" ? Event::btnSortIDClick
                      : command == "extract"   ? Event::btnExtClick
                                               : Event::btnErrorCheckClick;
  qint64 longestGap = 0;
  {
    toolkit::qt::LoopGapMeter gaps(1);
    Form1.handle(event);
    while (Form1.running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    longestGap = gaps.longestMs();
  }
  std::printf("longest event-loop gap: %lld ms\n", static_cast<long long>(longestGap));
  QApplication::processEvents();
  return boxes.failed ? 1 : 0;
}
