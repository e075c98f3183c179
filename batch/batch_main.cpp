// logsifter-batch: the window's commands without a window, for servers and benchmarks. The files,
// counts and texts are those of the window; its messages and Memo1 lines go to standard error.
#include <locale.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "main/form.h"
#include "toolkit/headless/headless.h"

namespace {

const char* const kUsage =
    "usage: logsifter-batch COMMAND FILE\n"
    "commands: preview, split-date, key-index, extract, error-split, stage\n";

class StderrMemo : public toolkit::Memo {
 public:
  void repaint() override {}
  void appendLine(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

class StderrBoxes : public toolkit::Boxes {
 public:
  void showMessage(const std::string& text) override { print(text); }
  void showError(const std::string& text) override {
    failed = true;
    print(text);
  }
  bool failed = false;

 private:
  static void print(std::string text) {
    for (char& c : text) {
      if (c == '\r') c = '\n';
    }
    std::fprintf(stderr, "%s\n", text.c_str());
  }
};

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  setlocale(LC_ALL, "");
  // A command may log a line for every run of dates: write them in blocks.
  static char stderrBuffer[1 << 16];
  std::setvbuf(stderr, stderrBuffer, _IOFBF, sizeof stderrBuffer);
  RaiseOpenFileLimit();
  const std::string command = argv[1];
  const std::string file = argv[2];

  toolkit::headless::Controls headless;
  StderrMemo memo;
  StderrBoxes boxes;
  toolkit::Controls controls = headless.view();
  toolkit::Controls streamed{controls.Form1,        controls.btnOpen,     controls.btnSortDate,
                             controls.btnSortID,    controls.btnExt,      controls.btnErrorCheck,
                             controls.lblFileSize,  controls.lblCount,    controls.lblTime,
                             controls.edtExtFile,   memo,                 controls.lbExtFiles,
                             controls.ProgressBar1, controls.OpenDialog1, boxes};
  logsifter::RunState state;
  logsifter::TForm1 form(streamed, state);
  form.FormCreate();
  headless.OpenDialog1.choose(file);
  using toolkit::Event;
  auto chooseWithoutOpening = [&] {
    headless.OpenDialog1.execute();
    state.SrcSize = records::EntrySize(file);
  };
  if (command == "preview") {
    form.handle(Event::btnOpenClick);
  } else if (command == "split-date") {
    chooseWithoutOpening();
    form.handle(Event::btnSortDateClick);
  } else if (command == "key-index") {
    chooseWithoutOpening();
    form.handle(Event::btnSortIDClick);
  } else if (command == "extract") {
    form.handle(Event::btnOpenClick);
    if (!boxes.failed) form.handle(Event::btnExtClick);
  } else if (command == "error-split") {
    form.handle(Event::btnErrorCheckClick);
  } else if (command == "stage") {
    form.handle(Event::btnOpenClick);
    std::printf("sort-date %s\nsort-id %s\nextract %s\nentries %d\n",
                headless.btnSortDate.isEnabled() ? "enabled" : "disabled",
                headless.btnSortID.isEnabled() ? "enabled" : "disabled",
                headless.btnExt.isEnabled() ? "enabled" : "disabled",
                headless.lbExtFiles.count());
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::fprintf(stderr, "%s  %s\n", headless.lblCount.caption().c_str(),
               headless.lblTime.caption().c_str());
  return boxes.failed ? 1 : 0;
}
