// A real headless run of Extract by key, killed at points spread over its work and then run again,
// gives exactly the key files of an uninterrupted run, and leaves no temporary file; one stopped
// by SIGINT leaves nothing partial and exits 130.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "batch/program.h"
#include "records/system/file_system.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;
const std::string kDateFile = "day.csv_2020-08-12.csv";

void MakeInput(const fs::path& folder) {
  std::string log;
  std::string list = "0\r\n";
  for (int k = 0; k < 2000; ++k) {
    list += "K" + std::to_string(100000000000 + k) + ",2020-08-12\r\n";
  }
  for (int i = 0; i < 40000; ++i) {
    log += "K" + std::to_string(100000000000 + (i * 7919) % 2000) + ",2020-08-12,line " +
           std::to_string(i) + std::string(60, 'x') + "\r\n";
  }
  testing_files::WriteBytes((folder / kDateFile).string(), log);
  testing_files::WriteBytes((folder / (kDateFile + "_SortID.csv")).string(), list);
}

// In a child about to run the extraction: in `folder`, with few files open at once, so that it
// works in many batches, its messages thrown away.
void BecomeExtractionChild(const fs::path& folder) {
  rlimit limit{100, 100};
  setrlimit(RLIMIT_NOFILE, &limit);
  if (chdir(folder.c_str()) != 0) _exit(127);
  freopen("/dev/null", "w", stderr);
}

// Starts the extraction in `folder`.
pid_t StartExtract(const fs::path& folder) {
  return testing_files::StartProgram(LOGSIFTER_BATCH, folder, {"extract", kDateFile},
                                     {.before = [] {
                                       rlimit limit{100, 100};
                                       setrlimit(RLIMIT_NOFILE, &limit);
                                     }});
}

int Wait(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::map<std::string, std::string> KeyFiles(const fs::path& folder, bool& temporaryLeft) {
  std::map<std::string, std::string> files;
  temporaryLeft = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    // The record of what the key files were made from stays beside them.
    if (name.starts_with(".ls-") && !name.ends_with(".log")) temporaryLeft = true;
    if (name.starts_with("day.csv_K")) files[name] = testing_files::ReadBytes(entry.path());
  }
  return files;
}

// Runs the batch program's extraction in a child, as StartExtract does, and kills it at its
// `renames`-th rename (each key file takes its name by one), as a kill at that point of the run
// would end it.
pid_t StartExtractKilledAtRename(const fs::path& folder, int renames) {
  const pid_t child = fork();
  if (child == 0) {
    BecomeExtractionChild(folder);
    testing_files::FaultyFileSystem killing;
    killing.only = "rename";
    killing.failAt = renames;
    killing.killInstead = true;
    records::FileSystemOverride seam(killing);
    std::string program = "logsifter-batch", command = "extract", file = kDateFile;
    char* argv[] = {program.data(), command.data(), file.data(), nullptr};
    _exit(logsifter::batch::RunProgram(3, argv));
  }
  return child;
}

TEST(Crash, KilledExtractionsResumeToTheSameFiles) {
  testing_files::TempDir reference;
  MakeInput(reference.root());
  ASSERT_EQ(Wait(StartExtract(reference.root())), 0);
  bool temporaryLeft = false;
  const auto expected = KeyFiles(reference.root(), temporaryLeft);
  ASSERT_EQ(expected.size(), 2000u);
  ASSERT_FALSE(temporaryLeft);

  // Points spread over the work by the key files it has published: the first before any.
  constexpr int kPoints = 21;
  for (int point = 0; point < kPoints; ++point) {
    const int renames = 1 + int(expected.size()) * point / kPoints;
    SCOPED_TRACE("killed at rename " + std::to_string(renames));
    testing_files::TempDir run;
    MakeInput(run.root());
    const int killed = Wait(StartExtractKilledAtRename(run.root(), renames));
    ASSERT_TRUE(WIFEXITED(killed));
    ASSERT_EQ(WEXITSTATUS(killed), testing_files::FaultyFileSystem::kKilled);
    ASSERT_EQ(Wait(StartExtract(run.root())), 0);
    EXPECT_EQ(KeyFiles(run.root(), temporaryLeft), expected);
    EXPECT_FALSE(temporaryLeft);
  }
}

}  // namespace

namespace {

// Runs logsifter-batch in `folder` with `args`, its standard error thrown away.
pid_t StartBatch(const fs::path& folder, const std::vector<std::string>& args) {
  return testing_files::StartProgram(LOGSIFTER_BATCH, folder, args);
}

// The regular files of a folder. A date list's entries carry the time of day they were made at,
// and entries equal to the one before are one: only its presence is compared.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (!entry.is_regular_file() || testing_files::IsTakenLogsRecord(entry.path())) continue;
    files[name] =
        name.ends_with("_ClassDate.csv") ? "a date list" : testing_files::ReadBytes(entry.path());
  }
  return files;
}

TEST(Crash, SigintOrSigtermStopsTheBatchProgramLeavingNothingPartial) {
  std::string log;
  std::string list = "0\r\n";
  for (int k = 0; k < 50; ++k) list += "K" + std::to_string(100000000000 + k) + ",2020-08-12\r\n";
  for (int i = 0; i < 60000; ++i) {
    log += "K" + std::to_string(100000000000 + i % 50) + ",2020-08-1" +
           std::to_string(i / 7000 % 3) + ",line " + std::to_string(i) + "\r\n";
  }
  const std::string input = "app.csv_2020-08-12.csv";
  // Outputs of an earlier run that a stopped one must leave as they were.
  const std::map<std::string, std::string> earlier = {{input + "_2020-08-11.csv", "earlier\r\n"},
                                                      {input + "_Null.csv", "earlier\r\n"},
                                                      {input + "_New.csv", "earlier\r\n"},
                                                      {input + "_Err.csv", "earlier\r\n"},
                                                      {"list.csv", list}};
  const struct {
    const char* command;
    std::vector<std::string> args;
    int signal;
  } cases[] = {
      {"split-date", {"split-date", input}, SIGINT},
      {"error-split", {"error-split", input}, SIGINT},
      {"extract", {"extract", input, "--list", "list.csv"}, SIGINT},
      {"split-date", {"split-date", input}, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing_files::TempDir reference;
    for (const auto& [name, content] : earlier)
      testing_files::WriteBytes(reference.path(name), content);
    testing_files::WriteBytes(reference.path(input), log);
    ASSERT_EQ(Wait(StartBatch(reference.root(), c.args)), 0);
    const auto expected = FolderFiles(reference.root());

    // The input comes through a FIFO that stalls halfway, so the signal lands during the run.
    testing_files::TempDir run;
    for (const auto& [name, content] : earlier) testing_files::WriteBytes(run.path(name), content);
    ASSERT_EQ(mkfifo(run.path(input).c_str(), 0600), 0);
    const pid_t batch = StartBatch(run.root(), c.args);
    const int fifo = open(run.path(input).c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    const std::string half = log.substr(0, log.size() / 2);
    ASSERT_EQ(write(fifo, half.data(), half.size()), ssize_t(half.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(batch, c.signal);
    const int status = Wait(batch);
    close(fifo);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_EQ(testing_files::DifferingFiles(FolderFiles(run.root()), earlier),
              std::vector<std::string>{});

    fs::remove(run.path(input));
    testing_files::WriteBytes(run.path(input), log);
    ASSERT_EQ(Wait(StartBatch(run.root(), c.args)), 0);
    EXPECT_EQ(testing_files::DifferingFiles(FolderFiles(run.root()), expected),
              std::vector<std::string>{});
  }
}

}  // namespace

namespace {

TEST(Crash, KilledSplitsAreUndoneByTheNextRun) {
  std::string log;
  for (int i = 0; i < 60000; ++i) {
    log += "K" + std::to_string(100000000000 + i % 50) + ",2020-08-1" +
           std::to_string(i / 5000 % 4) + ",line " + std::to_string(i) + "\r\n";
  }
  // The date files of an earlier log of the same name, which this one appends to.
  std::map<std::string, std::string> earlier;
  for (int day = 0; day < 3; ++day) {
    earlier["app.csv_2020-08-1" + std::to_string(day) + ".csv"] = "earlier\r\n";
  }
  auto prepare = [&](const testing_files::TempDir& dir) {
    for (const auto& [name, content] : earlier) testing_files::WriteBytes(dir.path(name), content);
  };
  testing_files::TempDir reference;
  prepare(reference);
  testing_files::WriteBytes(reference.path("app.csv"), log);
  ASSERT_EQ(Wait(StartBatch(reference.root(), {"split-date", "app.csv"})), 0);
  const auto expected = FolderFiles(reference.root());

  constexpr int kPoints = 20;
  for (int point = 1; point <= kPoints; ++point) {
    SCOPED_TRACE("killed after " + std::to_string(point) + "/" + std::to_string(kPoints) +
                 " of the log");
    testing_files::TempDir run;
    prepare(run);
    ASSERT_EQ(mkfifo(run.path("app.csv").c_str(), 0600), 0);
    const pid_t batch = StartBatch(run.root(), {"split-date", "app.csv"});
    const int fifo = open(run.path("app.csv").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    const std::string part = log.substr(0, log.size() * size_t(point) / kPoints);
    ASSERT_EQ(write(fifo, part.data(), part.size()), ssize_t(part.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(batch, SIGKILL);
    Wait(batch);
    close(fifo);

    fs::remove(run.path("app.csv"));
    testing_files::WriteBytes(run.path("app.csv"), log);
    ASSERT_EQ(Wait(StartBatch(run.root(), {"split-date", "app.csv"})), 0);
    EXPECT_EQ(testing_files::DifferingFiles(FolderFiles(run.root()), expected),
              std::vector<std::string>{});
  }
}

}  // namespace
