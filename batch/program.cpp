// logsifter-batch: the window's commands without a window, for servers and scripts. The files,
// counts and texts are those of the window; data goes to standard output, messages, log lines and
// the progress to standard error.
#include "batch/program.h"

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/command_table.h"
#include "batch/file_plan.h"
#include "batch/options.h"
#include "batch/report.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/texts.h"

namespace {

using namespace logsifter;
using logsifter::batch::Options;
using logsifter::batch::Report;
using logsifter::batch::Summary;

engine::StopRequest stopRequest;
volatile sig_atomic_t stopSignal = 0;
// The message written when a stop does not end the command in time, made before any signal.
std::string stoppedLine;

// A command that a stop does not end within a second is waiting on something no stop reaches (a
// write to a pipe nobody reads, a sync of a slow disk): the program ends there, leaving what a
// kill leaves, which the next run of the command undoes.
void EndNow(int) {
  const ssize_t written = write(STDERR_FILENO, stoppedLine.data(), stoppedLine.size());
  (void)written;
  _exit(128 + stopSignal);
}

void RequestStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
  stopRequest.request();
  alarm(1);
}

// A stop signal interrupts a wait on input; the command ends at its next line. A closed pipe on
// standard output ends the program quietly, as it ends the system's own tools.
void StopOnSignals() {
  stoppedLine = std::string("logsifter-batch: ") + kStoppedText + "\n";
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = EndNow;
  sigaction(SIGALRM, &action, nullptr);
  signal(SIGPIPE, SIG_DFL);
}

// Standard output, standard input or standard error closed when the program starts would be the
// number of the next file opened, and a data line would land in it: each is kept by /dev/null
// instead. Returns whether standard output was closed.
bool KeepStandardDescriptors() {
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int kept = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (kept != fd && kept >= 0) close(kept);
    outputClosed = outputClosed || fd == STDOUT_FILENO;
  }
  return outputClosed;
}

// The engine's log lines and progress on standard error; what --json sums up.
class BatchEvents : public engine::Events {
 public:
  BatchEvents(Report& report, Summary& summary, int64_t size, const engine::Context& context,
              logsifter::batch::CallProgress& call, size_t index)
      : report_(report),
        summary_(summary),
        size_(size),
        context_(context),
        call_(call),
        index_(index) {}
  void readingStarted(double startTime, const engine::Counts&) override { startTime_ = startTime; }
  void outputBegun(const std::string& fileName) override {
    report_.perFile(OutputLogLine(fileName));
  }
  void progress(const engine::Counts& counts) override {
    summary_.lines = counts.lines;
    // Standard input has no size: what was read of it.
    if (size_ == 0) summary_.bytes = counts.bytes;
    report_.progress(counts, size_, ElapsedText(context_.now() - startTime_, context_.settings));
    call_.read(index_, counts.bytes);
  }
  void linesSorted(int32_t, int32_t, const engine::Counts& counts) override { progress(counts); }
  void keyDone(const std::string& fileName, const engine::Counts& counts) override {
    report_.perFile(OutputLogLine(fileName));
    summary_.files.push_back({fileName, counts.outputs.value_or(0)});
    progress(counts);
  }
  void keyFileAppended(const std::string& fileName, int32_t lines) override {
    report_.perFile("Appended .... " + fileName);
    summary_.files.push_back({fileName, lines, true});
  }

 private:
  Report& report_;
  Summary& summary_;
  const int64_t size_;
  const engine::Context& context_;
  logsifter::batch::CallProgress& call_;
  const size_t index_;
  double startTime_ = 0;
};

// A file that is missing or a folder is an error of every command, found before it starts.
std::string Unreadable(const std::string& file) {
  std::error_code error;
  if (file != "-" && std::filesystem::is_directory(file, error)) {
    return "\"" + file + "\" is a folder, not a file.";
  }
  if (file != "-" && !engine::FileExists(file)) {
    return WithFullStop(engine::FileAccessMessage(engine::code::kFileNotFound));
  }
  return {};
}

// The output folder, made when missing as `mkdir -p` makes it.
std::string MakeOutputFolder(const Options& o) {
  std::error_code error;
  if (o.outputDir.empty() || std::filesystem::is_directory(o.outputDir, error)) return {};
  if (std::filesystem::is_symlink(o.outputDir, error)) {
    return "the output folder " + o.outputDir + " is a link to nothing.";
  }
  std::filesystem::create_directories(o.outputDir, error);
  if (!error) return {};
  return "the output folder " + o.outputDir + " cannot be made: " + error.message() + ".";
}

// One FILE through the command: its messages on standard error as they come, its summary kept.
struct FileRun {
  std::string file;
  std::string refusal;
  std::string passedOver;
  int exit = 0;
  bool done = false;
  Summary summary;
};

void RunFile(const Options& o, const engine::Context& shared, bool progress,
             logsifter::batch::CallProgress& call, size_t index, FileRun& run) {
  Report report(run.file, o.quiet, o.verbose, progress);
  run.summary = Summary();
  run.summary.command = o.command;
  run.summary.input = run.file;
  // The window's text, then what happened in words and where.
  const auto failed = [&](int code, std::string text, const std::string& detail) {
    if (text.ends_with('.')) text.pop_back();
    report.error(WithFullStop(text + (detail.empty() ? "" : ": " + detail)));
    run.summary.failure = Summary::Failure{code, WithFullStop(text), detail};
    run.exit = 1;
  };
  if (!run.passedOver.empty()) {
    report.note(run.passedOver + ".");
    run.summary.passedOver = run.passedOver;
    return;
  }
  if (!run.refusal.empty()) return failed(0, run.refusal, {});
  // A FILE missing says the window's text and the system's.
  if (const std::string unreadable = Unreadable(run.file); !unreadable.empty()) {
    std::error_code unknown;
    const bool missing = !std::filesystem::exists(run.file, unknown);
    return failed(missing ? engine::code::kFileNotFound : engine::code::kAccessDenied, unreadable,
                  missing ? engine::SystemErrorText(ENOENT) : std::string());
  }
  const engine::Input input = logsifter::batch::InputOf(o, run.file);
  engine::Context context = shared;
  run.summary.bytes = std::max<int64_t>(engine::EntrySize(input.file), 0);
  BatchEvents events(report, run.summary, run.summary.bytes, context, call, index);
  context.events = &events;
  call.started(index, run.file);
  struct Ended {
    logsifter::batch::CallProgress& call;
    size_t index;
    ~Ended() { call.ended(index); }
  } ended{call, index};
  const auto started = std::chrono::steady_clock::now();
  try {
    logsifter::batch::FindCommand(o.command)->run(o, input, context, report, run.summary);
  } catch (const engine::Stopped&) {
    report.finish();
    failed(0, kStoppedText, {});
    run.exit = 128 + stopSignal;
    return;
  } catch (const std::exception& failure) {
    report.finish();
    const auto* access = dynamic_cast<const engine::FileAccessError*>(&failure);
    failed(access ? access->code() : 0, failure.what(), access ? access->detail() : std::string());
    return;
  }
  report.finish();
  run.summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.done = true;
}

// Runs every FILE, `jobs` at once; each makes the files it would make alone.
std::vector<FileRun> RunFiles(const Options& o,
                              const std::vector<logsifter::batch::PlannedFile>& plan,
                              const engine::Context& context) {
  std::vector<FileRun> runs(o.files.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i].file = plan[i].file;
    runs[i].refusal = plan[i].refusal;
    runs[i].passedOver = plan[i].passedOver;
  }
  // The jobs share the open-file limit: each has room for its input, its lock, journal and
  // records, and some outputs; where the limit is small, fewer work at once.
  constexpr size_t kReservedFiles = 8;
  constexpr size_t kFilesPerJob = 16;
  const size_t openable =
      context.budget.openFiles > kReservedFiles ? context.budget.openFiles - kReservedFiles : 1;
  const size_t wanted = std::clamp<size_t>(o.jobs, 1, runs.size());
  const size_t jobs = std::clamp<size_t>(openable / kFilesPerJob, 1, wanted);
  if (jobs < wanted) {
    Report("", false, false, false)
        .note(std::to_string(jobs) + (jobs == 1 ? " job" : " jobs") + " at once instead of " +
              std::to_string(wanted) + ": the open-file limit of " +
              std::to_string(context.budget.openFiles) + " allows no more");
  }
  // The bar is drawn for one file alone; several share one line for all of them.
  const bool progress = runs.size() == 1;
  std::vector<int64_t> sizes;
  for (const FileRun& run : runs)
    sizes.push_back(std::max<int64_t>(engine::EntrySize(run.file), 0));
  logsifter::batch::CallProgress call(std::move(sizes), !progress && !o.quiet);
  engine::Context each = context;
  each.budget.openFiles = openable / jobs;
  each.budget.batchMemory = context.budget.batchMemory / jobs;
  // The jobs share the processors too: a job of one FILE reads it on all of them.
  each.budget.processors = std::max<size_t>(1, context.budget.processors / jobs);
  std::atomic<size_t> next = 0;
  const auto work = [&] {
    for (size_t i; (i = next++) < runs.size() && !stopRequest.requested();) {
      RunFile(o, each, progress, call, i, runs[i]);
    }
  };
  {
    // A job that cannot be started leaves its FILEs to the jobs that could.
    std::vector<std::jthread> workers;
    try {
      for (size_t j = 1; j < jobs; ++j) workers.emplace_back(work);
    } catch (const std::system_error& failure) {
      Report("", false, false, false)
          .note("only " + std::to_string(workers.size() + 1) + " of " + std::to_string(jobs) +
                " jobs could be started (" + failure.what() + "): the others wait their turn");
    }
    work();
  }
  call.finish();
  return runs;
}

// Every byte written to standard output reached it, or the program fails saying why.
int FinishStandardOutput(bool outputClosed) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!outputClosed && !failed) return 0;
  const int err = outputClosed ? EBADF : errno != 0 ? errno : EIO;
  // A reader that went away ends the program quietly.
  if (err == EPIPE) return 128 + SIGPIPE;
  Report("", false, false, false).error("standard output: " + engine::SystemErrorText(err) + ".");
  return 1;
}

}  // namespace

namespace logsifter::batch {

int RunProgram(int argc, char** argv) {
  const logsifter::batch::Parsed parsed =
      logsifter::batch::ParseCommandLine({argv + 1, argv + argc});
  const Options& o = parsed.options;
  if (!parsed.usageError.empty()) {
    const std::string usage = logsifter::batch::UsageText(o.command);
    std::fprintf(stderr, "logsifter-batch: %s\n%s", parsed.usageError.c_str(), usage.c_str());
    if (o.json) {
      std::printf(
          "%s\n",
          UsageErrorJson(o.command, parsed.usageError, usage.substr(0, usage.find('\n'))).c_str());
    }
    return 2;
  }
  if (o.help) {
    std::fputs(logsifter::batch::HelpText(o.command).c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("logsifter-batch %s\n", LOGSIFTER_VERSION);
    return 0;
  }

  setlocale(LC_ALL, "");
  const bool outputClosed = KeepStandardDescriptors();
  StopOnSignals();
  // A command may log a line for every run of dates: write them in blocks.
  static char stderrBuffer[1 << 16];
  std::setvbuf(stderr, stderrBuffer, isatty(STDERR_FILENO) ? _IOLBF : _IOFBF, sizeof stderrBuffer);

  const std::vector<logsifter::batch::PlannedFile> plan = logsifter::batch::PlanFiles(o);
  const bool anyRuns = std::any_of(plan.begin(), plan.end(), [](const auto& file) {
    return file.refusal.empty() && file.passedOver.empty();
  });
  if (const std::string unmade = anyRuns ? MakeOutputFolder(o) : ""; !unmade.empty()) {
    Report(o.files.front(), false, false, false).error(unmade);
    // Every FILE failed with it, and --json says so of each and of the call.
    if (o.json) {
      std::vector<Summary> failed(o.files.size());
      std::vector<const Summary*> summaries;
      for (size_t i = 0; i < o.files.size(); ++i) {
        failed[i].command = o.command;
        failed[i].input = o.files[i];
        failed[i].failure = Summary::Failure{0, unmade, {}};
        summaries.push_back(&failed[i]);
        std::printf("%s\n", failed[i].json().c_str());
      }
      std::printf("%s\n", logsifter::batch::CallJson(o.command, summaries, 0).c_str());
    }
    return std::max(1, FinishStandardOutput(outputClosed));
  }
  engine::Context context;
  context.layout = o.layout;
  context.budget.openFiles = engine::RaiseOpenFileLimit();
  context.budget.processors = engine::UsableProcessors();
  context.now = Now;
  context.settings = ReadRegionalSettings();
  context.stop = &stopRequest;

  const auto started = std::chrono::steady_clock::now();
  std::vector<FileRun> runs = RunFiles(o, plan, context);
  int exit = 0;
  std::vector<const Summary*> summaries;
  for (FileRun& run : runs) {
    exit = std::max(exit, run.exit);
    // A FILE that a stop kept from starting is stopped too.
    if (run.summary.command.empty()) {
      run.summary.command = o.command;
      run.summary.input = run.file;
      run.summary.failure = Summary::Failure{0, kStoppedText, {}};
    }
    summaries.push_back(&run.summary);
    if (o.json) std::printf("%s\n", run.summary.json().c_str());
    if (run.done && !o.quiet) Report(run.file, false, false, false).note(run.summary.line());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (o.json)
    std::printf("%s\n", logsifter::batch::CallJson(o.command, summaries, seconds).c_str());
  if (runs.size() > 1 && !o.quiet)
    Report("", false, false, false).note(logsifter::batch::CallLine(summaries, seconds));
  // A file not started because of a stop counts as stopped.
  if (stopSignal != 0) exit = std::max(exit, 128 + int(stopSignal));
  const int output = FinishStandardOutput(outputClosed);
  return output != 0 ? output : exit;
}

}  // namespace logsifter::batch
