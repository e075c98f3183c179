// logsifter-batch: the window's commands without a window, for servers and scripts. The files,
// counts and texts are those of the window; its messages and Memo1 lines go to standard error,
// with the progress of the command.
#include <locale.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "main/form.h"
#include "main/texts.h"
#include "records/line_file.h"
#include "toolkit/headless/headless.h"

namespace {

const char* const kUsage =
    "usage: logsifter-batch COMMAND FILE [--list LISTFILE]\n"
    "       logsifter-batch --help | --version\n";

const char* const kHelp =
    "Runs one command of Logsifter on FILE, without a window.\n"
    "\n"
    "commands:\n"
    "  preview FILE       the first 50 lines of FILE and its size\n"
    "  split-date FILE    one file per run of record dates, and the date list\n"
    "  key-index FILE     the sorted list of the distinct ID keys of FILE\n"
    "  extract FILE       one file per key of the ID list beside FILE, or of --list LISTFILE;\n"
    "                     keys whose file exists are skipped\n"
    "  error-split FILE   after the first line, lines beginning with M to FILE_New.csv,\n"
    "                     all others to FILE_Err.csv\n"
    "  stage FILE         the stage of FILE and the commands it offers\n"
    "\n"
    "Messages and log lines go to standard error, with the progress of the command.\n"
    "Exit status: 0 done, 1 a file or list error (its text on standard error), 2 wrong usage.\n";

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void PrintLine(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

class StderrMemo : public toolkit::Memo {
 public:
  void repaint() override {}
  void appendLine(const std::string& line) override { PrintLine(line); }
};

class StderrBoxes : public toolkit::Boxes {
 public:
  void showMessage(const std::string& text) override { PrintLine(text); }
  void showError(const std::string& text) override {
    failed = true;
    PrintLine(text);
  }
  bool failed = false;
};

// Shows the progress each time the window would repaint its elapsed time: a bar redrawn in place
// on a terminal, a line every few seconds otherwise.
class ProgressReport : public toolkit::Label {
 public:
  ProgressReport(const toolkit::ProgressBar& bar, const logsifter::RunState& state)
      : bar_(bar), state_(state), terminal_(isatty(STDERR_FILENO)) {}
  void setCaption(const std::string& text) override { caption_ = text; }
  std::string caption() const override { return caption_; }
  void repaint() override {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double megabytes = double(state_.ByteCount) / 1e6;
    const int percent = bar_.position();
    const std::string bar =
        std::string(size_t(percent / 5), '#') + std::string(size_t(20 - percent / 5), ' ');
    char line[256];
    std::snprintf(line, sizeof line, "[%s] %3d%%  %.1f MB  %d lines  %.1f MB/s  %s", bar.c_str(),
                  percent, megabytes, state_.LineCount, seconds > 0 ? megabytes / seconds : 0.0,
                  caption_.c_str());
    pending_ = line;
    if (terminal_) {
      std::fprintf(stderr, "\r%s", pending_.c_str());
      std::fflush(stderr);
      drawn_ = true;
      pending_.clear();
    } else if (!reported_ || now - lastLine_ >= std::chrono::seconds(5)) {
      flush();
    }
  }
  // Shows the last refresh if it is not shown yet; ends the line of the bar.
  void finish() {
    if (!pending_.empty()) flush();
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  void flush() {
    std::fprintf(stderr, "%s\n", pending_.c_str());
    pending_.clear();
    reported_ = true;
    lastLine_ = std::chrono::steady_clock::now();
  }

  const toolkit::ProgressBar& bar_;
  const logsifter::RunState& state_;
  const bool terminal_;
  bool drawn_ = false;
  bool reported_ = false;
  std::string pending_;
  std::string caption_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastLine_;
};

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("logsifter-batch %s\n", LOGSIFTER_VERSION);
    return 0;
  }
  std::string list;
  if (args.size() == 4 && args[0] == "extract" && args[2] == "--list") {
    list = args[3];
    args.resize(2);
  }
  if (args.size() != 2) return Usage();
  const std::string& command = args[0];
  const std::string& file = args[1];
  const std::vector<std::string> commands = {"preview",   "extract",     "split-date",
                                             "key-index", "error-split", "stage"};
  if (std::find(commands.begin(), commands.end(), command) == commands.end()) return Usage();

  setlocale(LC_ALL, "");
  RaiseOpenFileLimit();
  // A command may log a line for every run of dates: write them in blocks.
  static char stderrBuffer[1 << 16];
  std::setvbuf(stderr, stderrBuffer, isatty(STDERR_FILENO) ? _IOLBF : _IOFBF, sizeof stderrBuffer);

  toolkit::headless::Controls headless;
  logsifter::RunState state;
  StderrMemo memo;
  StderrBoxes boxes;
  ProgressReport progress(headless.ProgressBar1, state);
  toolkit::Controls c = headless.view();
  logsifter::TForm1 form({c.Form1, c.btnOpen, c.btnSortDate, c.btnSortID, c.btnExt, c.btnErrorCheck,
                          c.lblFileSize, c.lblCount, progress, c.edtExtFile, memo, c.lbExtFiles,
                          c.ProgressBar1, c.OpenDialog1, boxes},
                         state);
  form.FormCreate();
  headless.OpenDialog1.choose(file);
  using toolkit::Event;
  // The commands that work on the dialog's file without showing it.
  auto choose = [&] {
    headless.OpenDialog1.execute();
    state.SrcSize = records::EntrySize(file);
  };
  if (command == "preview") {
    form.handle(Event::btnOpenClick);
  } else if (command == "split-date") {
    choose();
    form.handle(Event::btnSortDateClick);
  } else if (command == "key-index") {
    choose();
    form.handle(Event::btnSortIDClick);
  } else if (command == "extract" && list.empty()) {
    form.handle(Event::btnOpenClick);
    if (!boxes.failed) form.handle(Event::btnExtClick);
  } else if (command == "extract") {
    choose();
    try {
      form.LoadListFile(list);
    } catch (const std::exception& failure) {
      boxes.showError(logsifter::WithFullStop(failure.what()));
    }
    if (!boxes.failed) form.handle(Event::btnExtClick);
  } else if (command == "error-split") {
    form.handle(Event::btnErrorCheckClick);
  } else if (command == "stage") {
    form.handle(Event::btnOpenClick);
    auto offered = [](const toolkit::Button& button) { return button.isEnabled() ? "yes" : "no"; };
    std::printf("file: %s\nstage: %s\nsort-date: %s\nsort-id: %s\nextract: %s\nlist entries: %d\n",
                file.c_str(),
                headless.btnSortDate.isEnabled() ? "raw log without a date list"
                : headless.btnExt.isEnabled()
                    ? (headless.btnSortID.isEnabled() ? "date file without an ID list"
                                                      : "date file with its ID list")
                    : "raw log with its date list",
                offered(headless.btnSortDate), offered(headless.btnSortID),
                offered(headless.btnExt), headless.lbExtFiles.count());
  }
  progress.finish();
  return boxes.failed ? 1 : 0;
}
