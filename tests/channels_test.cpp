// The channels a command reads and writes besides its files: a FIFO without a writer, a list that
// is no file, a standard output that is full, closed or never read, a stop signal at every wait,
// and memory that runs out. None may hang the program past a stop, lose output unseen, or leave
// anything partial under a final name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kLog =
    "KTQRZ-HNB0417,2020-08-12,first\r\n"
    "ABCDE-XYZ0001,2020-08-12,second\r\n"
    "KTQRZ-HNB0417,2020-08-13,third\r\n";

// Where the child's standard output goes: a file of the folder, a path, nowhere (closed), or a
// pipe whose reader is gone.
struct Output {
  std::string path = ".stdout";
  bool closed = false;
  bool readerGone = false;
};

pid_t StartBatch(const fs::path& folder, const std::vector<std::string>& args,
                 const Output& output = {}, rlim_t addressSpace = RLIM_INFINITY) {
  const bool toFile = !output.closed && !output.readerGone;
  return testing_files::StartProgram(
      LOGSIFTER_BATCH, folder, args,
      {.output = toFile ? output.path : "", .errors = ".stderr", .before = [&] {
         // A run that hangs ends the test as a failure instead of hanging it.
         alarm(20);
         if (addressSpace != RLIM_INFINITY) {
           const rlimit limit{addressSpace, addressSpace};
           setrlimit(RLIMIT_AS, &limit);
         }
         if (output.closed) close(1);
         if (output.readerGone) {
           int ends[2];
           if (pipe(ends) != 0) _exit(127);
           close(ends[0]);
           dup2(ends[1], 1);
           close(ends[1]);
         }
       }});
}

struct Ended {
  int exit;
  std::string errors;
};

Ended WaitFor(pid_t child, const fs::path& folder) {
  int status = 0;
  waitpid(child, &status, 0);
  const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {exit, testing_files::ReadBytes((folder / ".stderr").string())};
}

Ended RunBatch(const fs::path& folder, const std::vector<std::string>& args,
               const Output& output = {}) {
  return WaitFor(StartBatch(folder, args, output), folder);
}

// Returns once `child` waits: on the FIFO `fifo`, which it has opened for reading (the returned
// descriptor holds it open for writing, giving nothing), or on the pipe read by `reader`, which it
// has filled.
int WaitUntilWaiting(pid_t child, const std::string& fifo, int reader) {
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  for (;;) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) return writer;
    int queued = 0;
    if (ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity) return -1;
    siginfo_t ended{};
    if (waitid(P_PID, child, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string Line(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) line += arg + " ";
  return line;
}

TEST(Channels, AStopEndsEveryWait) {
  testing_files::TempDir dir;
  ASSERT_EQ(mkfifo(dir.path("fifo.csv").c_str(), 0600), 0);
  // A first line of 4 MB: its preview fills any pipe, which nobody reads.
  testing_files::WriteBytes(dir.path("wide.csv"), std::string(4 << 20, 'w') + "\r\n");
  ASSERT_EQ(mkfifo(dir.path("unread").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    Output output;
  } waits[] = {
      {{"preview", "fifo.csv"}, {}},         {{"split-date", "fifo.csv"}, {}},
      {{"key-index", "fifo.csv"}, {}},       {{"error-split", "-q", "fifo.csv"}, {}},
      {{"preview", "wide.csv"}, {"unread"}},
  };
  for (const auto& wait : waits) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(Line(wait.args) + strsignal(signal));
      // The FIFO read by nobody is held open for reading here, so that the child's open of it
      // for writing does not wait.
      const int reader = open(dir.path("unread").c_str(), O_RDONLY | O_NONBLOCK);
      const pid_t child = StartBatch(dir.root(), wait.args, wait.output);
      const int writer = WaitUntilWaiting(child, dir.path("fifo.csv"), reader);
      ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "ended before the signal";
      kill(child, signal);
      const Ended ended = WaitFor(child, dir.root());
      close(reader);
      if (writer >= 0) close(writer);
      // Ended by the stop, not by the alarm that ends a child waiting on: a wait that looked at no
      // stop would have lasted until then, however loaded the machine.
      EXPECT_EQ(ended.exit, 128 + signal) << ended.errors;
      EXPECT_NE(ended.errors.find("Stopped"), std::string::npos) << ended.errors;
    }
  }
  // Nothing under a final name.
  for (const auto& entry : fs::directory_iterator(dir.root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("fifo.csv_")) << entry.path();
  }
}

TEST(Channels, AListThatIsNoFileIsRefusedNeverWaitedOn) {
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("app.csv"), kLog);
  testing_files::WriteBytes(dir.path("app.csv_2020-08-12.csv"), kLog);
  ASSERT_EQ(mkfifo(dir.path("app.csv_ClassDate.csv").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.path("app.csv_2020-08-12.csv_SortID.csv").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.path("keys").c_str(), 0600), 0);
  const std::vector<std::string> commands[] = {
      {"stage", "app.csv"},
      {"preview", "-q", "app.csv"},
      {"stage", "app.csv_2020-08-12.csv"},
      {"extract", "app.csv_2020-08-12.csv"},
      {"extract", "--list", "keys", "app.csv_2020-08-12.csv"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(Line(args));
    // A child that waited on a FIFO would be ended by its alarm, not exit 1.
    const Ended ended = RunBatch(dir.root(), args);
    EXPECT_EQ(ended.exit, 1);
    EXPECT_NE(ended.errors.find("File access denied: Refused to read \""), std::string::npos)
        << ended.errors;
    EXPECT_NE(ended.errors.find("\": it is a FIFO, not a file."), std::string::npos);
  }
}

TEST(Channels, AStandardOutputThatFailsIsAnError) {
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("app.csv"), kLog);
  const std::string full = "standard output: No space left on device.\n";
  const std::string closed = "standard output: Bad file descriptor.\n";
  const struct {
    std::vector<std::string> args;
    Output output;
    std::string error;
  } cases[] = {
      {{"preview", "-q", "app.csv"}, {"/dev/full"}, full},
      {{"stage", "-q", "app.csv"}, {"/dev/full"}, full},
      {{"split-date", "--json", "-q", "app.csv"}, {"/dev/full"}, full},
      {{"key-index", "--json", "-q", "app.csv"}, {.closed = true}, closed},
      {{"preview", "-q", "app.csv"}, {.closed = true}, closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Line(c.args));
    const Ended ended = RunBatch(dir.root(), c.args, c.output);
    EXPECT_EQ(ended.exit, 1);
    EXPECT_TRUE(ended.errors.ends_with(c.error)) << ended.errors;
  }
  // With standard output closed, no data line lands in a file the command opened.
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_SortID.csv")),
            "3\r\nABCDE-XYZ0001,2020-08-12\r\nKTQRZ-HNB0417,2020-08-12\r\n"
            "KTQRZ-HNB0417,2020-08-13\r\n");

  // A reader that goes away ends the program quietly, as it ends the system's own tools.
  const Ended ended = RunBatch(dir.root(), {"preview", "-q", "app.csv"}, {.readerGone = true});
  EXPECT_EQ(ended.exit, 128 + SIGPIPE);
  EXPECT_EQ(ended.errors, "");
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(Channels, MemoryThatRunsOutIsSaidAndLeavesNothingPartial) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the race checker's own memory is far above the limit this test sets";
#endif
  testing_files::TempDir dir;
  // Dates interleaved line by line: thousands of date files, each a run of one line.
  std::string log;
  for (int i = 0; i < 400000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "KTQRZ-HNB0417,%04d-08-12,record %d\r\n", 1000 + i % 4000, i);
    log += line;
  }
  testing_files::WriteBytes(dir.path("app.csv"), log);
  const Ended ended =
      WaitFor(StartBatch(dir.root(), {"split-date", "-q", "app.csv"}, {}, 60 << 20), dir.root());
  EXPECT_EQ(ended.exit, 1);
  EXPECT_NE(ended.errors.find("Out of memory while splitting by date, "), std::string::npos)
      << ended.errors;
  EXPECT_NE(ended.errors.find(" MB held."), std::string::npos);
  for (const auto& entry : fs::directory_iterator(dir.root())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "app.csv" || name.starts_with(".std")) << name;
  }
}
#endif

}  // namespace
