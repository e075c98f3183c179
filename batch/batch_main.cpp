// logsifter-batch: the window's commands without a window, for servers and scripts. The files,
// counts and texts are those of the window; its messages and log lines go to standard error,
// with the progress of the command.
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/texts.h"
#include "records/file_access_error.h"
#include "records/line_file.h"

namespace {

using namespace logsifter;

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
    "SIGINT and SIGTERM stop a command at its next line, keeping nothing partial.\n"
    "Exit status: 0 done, 1 a file or list error (its text on standard error), 2 wrong usage,\n"
    "130 or 143 stopped by SIGINT or SIGTERM.\n";

engine::StopRequest stopRequest;
volatile sig_atomic_t stopSignal = 0;

void RequestStop(int signal) {
  stopSignal = signal;
  stopRequest.request();
}

// A stop signal interrupts a wait on input; the command ends at its next line.
void StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// A line on standard error. Names and lines come from the logs: their control characters are
// shown escaped, so that no record can rewrite the terminal.
void PrintLine(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  std::fprintf(stderr, "%s\n", shown.c_str());
}

// The notice's paragraphs are separated by CR characters.
void PrintNotice(std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Shows the progress at each refresh of the window's figures: a bar redrawn in place on a
// terminal, a line every few seconds otherwise.
class ProgressReport {
 public:
  ProgressReport(int64_t size, const engine::Context& context)
      : size_(size), context_(context), terminal_(isatty(STDERR_FILENO)) {}

  void show(const engine::Counts& counts, double startTime) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double megabytes = double(counts.bytes) / 1e6;
    const int percent = std::clamp(ProgressPercent(counts.bytes, size_), 0, 100);
    const std::string bar =
        std::string(size_t(percent / 5), '#') + std::string(size_t(20 - percent / 5), ' ');
    const std::string elapsed = ElapsedText(context_.now() - startTime, context_.settings);
    char line[256];
    std::snprintf(line, sizeof line, "[%s] %3d%%  %.1f MB  %d lines  %.1f MB/s  %s", bar.c_str(),
                  percent, megabytes, counts.lines, seconds > 0 ? megabytes / seconds : 0.0,
                  elapsed.c_str());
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

  const int64_t size_;
  const engine::Context& context_;
  const bool terminal_;
  bool drawn_ = false;
  bool reported_ = false;
  std::string pending_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastLine_;
};

// The window's log lines and progress, on standard error.
class StderrEvents : public engine::Events {
 public:
  explicit StderrEvents(ProgressReport& progress) : progress_(progress) {}
  void readingStarted(double startTime, const engine::Counts&) override { startTime_ = startTime; }
  void outputBegun(const std::string& fileName) override { logOutput(fileName); }
  void progress(const engine::Counts& counts) override { progress_.show(counts, startTime_); }
  void linesSorted(int32_t, int32_t, const engine::Counts& counts) override { progress(counts); }
  void keyDone(const std::string& fileName, const engine::Counts& counts) override {
    logOutput(fileName);
    progress(counts);
  }

 private:
  static void logOutput(const std::string& fileName) { PrintLine(OutputLogLine(fileName)); }
  ProgressReport& progress_;
  double startTime_ = 0;
};

// Open as the window does it: the preview on standard error, then the stage and its notice.
engine::Stage OpenAndPreview(const std::string& file) {
  const std::vector<std::string> lines = engine::Preview(file);
  for (size_t i = 0; i < lines.size(); ++i) PrintLine(PreviewLine(int32_t(i + 1), lines[i]));
  PrintLine("....");
  engine::UndoInterruptedSplit(file);
  const engine::Stage stage = engine::DetectStage(file);
  if (stage.kind == engine::Stage::kRawLog) PrintNotice(kSplitFirstNotice);
  return stage;
}

// The entries of a list file, or none when it does not exist.
std::vector<std::string> ListEntries(const std::string& fileName) {
  if (!records::FileExists(fileName)) return {};
  records::LineFile list;
  return engine::LoadList(list, fileName).entries;
}

void PrintStage(const std::string& file, const engine::Stage& stage) {
  auto offered = [](bool enabled) { return enabled ? "yes" : "no"; };
  const char* kinds[] = {"raw log without a date list", "raw log with its date list",
                         "date file without an ID list", "date file with its ID list"};
  std::printf("file: %s\nstage: %s\nsort-date: %s\nsort-id: %s\nextract: %s\nlist entries: %zu\n",
              file.c_str(), kinds[stage.kind], offered(stage.sortDate), offered(stage.sortId),
              offered(stage.extract),
              stage.listExists ? ListEntries(stage.listFile).size() : size_t(0));
}

void Run(const std::string& command, const std::string& file, const std::string& list,
         const engine::Context& context) {
  if (command == "preview") {
    const engine::Stage stage = OpenAndPreview(file);
    if (stage.listExists) ListEntries(stage.listFile);
  } else if (command == "stage") {
    PrintStage(file, OpenAndPreview(file));
  } else if (command == "split-date") {
    const engine::SplitResult result = engine::SplitByDate(file, context);
    PrintLine(ListSavedText(result.dateList));
  } else if (command == "key-index") {
    const engine::KeyIndexResult result = engine::KeyIndex(file, context);
    PrintLine(ListSavedText(result.idList));
  } else if (command == "extract") {
    std::vector<std::string> keys;
    if (list.empty()) {
      const engine::Stage stage = OpenAndPreview(file);
      if (stage.listExists) keys = ListEntries(stage.listFile);
    } else {
      keys = ListEntries(list);
    }
    const int32_t walked = engine::ExtractByKey(file, keys, context);
    PrintLine(FilesSavedText(walked, file));
  } else if (command == "error-split") {
    engine::ErrorSplit(file, context);
  }
}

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
  StopOnSignals();
  // A command may log a line for every run of dates: write them in blocks.
  static char stderrBuffer[1 << 16];
  std::setvbuf(stderr, stderrBuffer, isatty(STDERR_FILENO) ? _IOLBF : _IOFBF, sizeof stderrBuffer);

  engine::Context context;
  context.budget.openFiles = engine::RaiseOpenFileLimit();
  context.now = Now;
  context.settings = ReadRegionalSettings();
  context.stop = &stopRequest;
  ProgressReport progress(records::EntrySize(file), context);
  StderrEvents events(progress);
  context.events = &events;

  int status = 0;
  try {
    Run(command, file, list, context);
  } catch (const engine::Stopped&) {
    progress.finish();
    PrintLine(kStoppedText);
    return 128 + stopSignal;
  } catch (const std::exception& failure) {
    PrintLine(WithFullStop(failure.what()));
    status = 1;
  }
  progress.finish();
  return status;
}
