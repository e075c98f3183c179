// Logs that change while they are read, folders that move under a run, the record of the logs
// taken in as another program may leave it, and runs killed at any step: a split keeps every line
// once or keeps nothing, and says what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/engine.h"
#include "records/names/output_names.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "tests/engine_fixture.h"
#include "tests/test_files.h"

namespace {

namespace engine = logsifter::engine;
namespace fs = std::filesystem;
using testing_files::Snapshot;

// A log of `lines` lines over three dates, in runs.
std::string LogOf(int lines) {
  std::string log;
  for (int i = 0; i < lines; ++i) {
    log += "K" + std::to_string(100000000000 + i % 97) + ",2020-08-1" + std::to_string(i / 50 % 3) +
           ",line " + std::to_string(i) + "\r\n";
  }
  return log;
}

using Fixture = EngineRun;

// The files of a folder but the record of the logs taken in, which holds the time of each split.
std::map<std::string, std::string> Outputs(const fs::path& folder) {
  std::map<std::string, std::string> files = Snapshot(folder);
  std::erase_if(files, [](const auto& file) {
    return testing_files::IsTakenLogsRecord(fs::path(file.first));
  });
  return files;
}

// Does `change` once, right after the second read of a file, while the log is read.
class ChangeWhileRead : public records::PosixFileSystem {
 public:
  explicit ChangeWhileRead(std::function<void()> change) : change_(std::move(change)) {}
  ssize_t read(int fd, void* buf, size_t count) override {
    const ssize_t n = PosixFileSystem::read(fd, buf, count);
    if (++reads_ == 2) change_();
    return n;
  }

 private:
  std::function<void()> change_;
  std::atomic<int> reads_ = 0;
};

TEST(LivingLogs, ALogCutOrReplacedWhileReadKeepsNothingAndSaysWhere) {
  // Several blocks, so that the change comes while the log is read.
  const std::string log = LogOf(60000);
  using Command = std::function<void(const std::string&, const engine::Context&)>;
  const struct {
    const char* what;
    Command command;
  } commands[] = {
      {"split by date",
       [](const std::string& in, const engine::Context& c) { engine::SplitByDate(in, c); }},
      {"key index",
       [](const std::string& in, const engine::Context& c) { engine::KeyIndex(in, c); }},
      {"error split",
       [](const std::string& in, const engine::Context& c) { engine::ErrorSplit(in, c); }},
  };
  const struct {
    const char* what;
    std::function<void(const std::string& log)> change;
    const char* detail;  // the start of the failure's detail; empty: the command completes
  } changes[] = {
      {"cut to nothing, as a rotation by copy and truncate does",
       [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); },
       "app.csv was cut to 0 bytes at byte "},
      {"cut to a few lines",
       [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100), 0); },
       "app.csv was cut to 100 bytes at byte "},
      {"replaced by a new file of the same name",
       [](const std::string& path) {
         testing_files::WriteBytes(path + ".new", "K100000000001,2020-08-11,new\r\n");
         fs::rename(path + ".new", path);
       },
       "app.csv was replaced by another file at byte "},
      {"appended to, which is no change",
       [](const std::string& path) {
         std::ofstream(path, std::ios::app) << "K100000000001,2020-08-11,appended\r\n";
       },
       ""},
  };
  for (const auto& command : commands) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(command.what) + ", the log " + change.what);
      testing_files::TempDir dir;
      const std::string in = dir.path("app.csv");
      testing_files::WriteBytes(in, log);
      Fixture run;
      ChangeWhileRead changing([&] { change.change(in); });
      std::string detail;
      {
        records::FileSystemOverride seam(changing);
        try {
          command.command(in, run.context);
        } catch (const records::FileAccessError& failure) {
          EXPECT_EQ(failure.code(), 13);
          detail = failure.detail();
        }
      }
      if (*change.detail == '\0') {
        EXPECT_EQ(detail, "");
        continue;
      }
      EXPECT_TRUE(detail.starts_with(change.detail)) << detail;
      EXPECT_TRUE(detail.ends_with("while it was read: nothing of this read was kept")) << detail;
      // Nothing beside the log: no output, no temporary, no journal.
      std::map<std::string, std::string> left = Snapshot(dir.root());
      left.erase("app.csv");
      EXPECT_EQ(left, (std::map<std::string, std::string>{}));
    }
  }
}

// Moves the log's folder away and puts `replacement` at its path, once, at the first call of
// `operation` ("write": as the run begins writing; "renameNoReplace": as it publishes).
class FolderMovedAt : public records::PosixFileSystem {
 public:
  FolderMovedAt(std::string operation, std::function<void()> move)
      : operation_(std::move(operation)), move_(std::move(move)) {}
  ssize_t write(int fd, const void* buf, size_t count) override {
    at("write");
    return PosixFileSystem::write(fd, buf, count);
  }
  int renameNoReplace(const char* from, const char* to) override {
    at("renameNoReplace");
    return PosixFileSystem::renameNoReplace(from, to);
  }

 private:
  void at(const std::string& operation) {
    if (operation == operation_ && !moved_.exchange(true)) move_();
  }
  std::string operation_;
  std::function<void()> move_;
  std::atomic<bool> moved_ = false;
};

TEST(LivingLogs, AFolderMovedDuringASplitKeepsEveryOutputAndNothingGoesElsewhere) {
  const std::string log = LogOf(3000);
  testing_files::TempDir reference;
  testing_files::WriteBytes(reference.path("app.csv"), log);
  Fixture first;
  engine::SplitByDate(reference.path("app.csv"), first.context);
  const auto expected = Outputs(reference.root());

  for (const char* operation : {"write", "renameNoReplace"}) {
    for (const bool link : {true, false}) {
      SCOPED_TRACE(std::string("at the first ") + operation +
                   (link ? ", a link to another folder" : ", a new empty folder") +
                   " in its place");
      testing_files::TempDir dir;
      const fs::path logs = dir.root() / "logs";
      fs::create_directories(logs);
      fs::create_directories(dir.root() / "other");
      testing_files::WriteBytes((logs / "app.csv").string(), log);
      FolderMovedAt moving(operation, [&] {
        fs::rename(logs, dir.root() / "moved");
        if (link) {
          fs::create_directory_symlink(dir.root() / "other", logs);
        } else {
          fs::create_directory(logs);
        }
      });
      Fixture run;
      {
        records::FileSystemOverride seam(moving);
        engine::SplitByDate((logs / "app.csv").string(), run.context);
      }
      EXPECT_EQ(Outputs(dir.root() / "moved"), expected);
      EXPECT_TRUE(fs::is_empty(dir.root() / "other"));
      if (!link) {
        EXPECT_TRUE(fs::is_empty(logs));
      }
    }
  }
}

TEST(LivingLogs, WhatStandsAtTheRecordsNameIsRefusedBeforeAnythingIsWritten) {
  const std::string log = LogOf(200);
  const auto recordOf = [](const testing_files::TempDir& dir) {
    return records::TakenLogsNameOf(dir.path("app.csv_ClassDate.csv"));
  };
  const struct {
    const char* what;
    std::function<void(const testing_files::TempDir&)> plant;
    const char* error;  // a part of the failure's text or detail
  } cases[] = {
      {"a folder", [&](const testing_files::TempDir& dir) { fs::create_directory(recordOf(dir)); },
       "it is a folder"},
      {"a link to another program's file",
       [&](const testing_files::TempDir& dir) {
         testing_files::WriteBytes(dir.path("victim.txt"), "1 2 3.4 0123456789abcdef app.csv\n");
         fs::create_symlink(dir.path("victim.txt"), recordOf(dir));
       },
       "it is a symbolic link"},
      {"a FIFO",
       [&](const testing_files::TempDir& dir) {
         ASSERT_EQ(mkfifo(recordOf(dir).c_str(), 0600), 0);
       },
       "it is a FIFO"},
      {"a second link to a file",
       [&](const testing_files::TempDir& dir) {
         testing_files::WriteBytes(dir.path("victim.txt"), "1 2 3.4 0123456789abcdef app.csv\n");
         fs::create_hard_link(dir.path("victim.txt"), recordOf(dir));
       },
       "Refused to write"},
      {"a record over 64 MiB",
       [&](const testing_files::TempDir& dir) {
         testing_files::WriteBytes(recordOf(dir), std::string((64 << 20) + 1, '\n'));
       },
       "is not one this program wrote"},
      {"another program's lines",
       [&](const testing_files::TempDir& dir) {
         testing_files::WriteBytes(recordOf(dir), "hello world\n");
       },
       "is not one this program wrote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_files::TempDir dir;
    testing_files::WriteBytes(dir.path("app.csv"), log);
    testing_files::WriteBytes(dir.path("app.csv_ClassDate.csv"), "0\r\n");
    c.plant(dir);
    const auto before = Snapshot(dir.root());
    Fixture run;
    try {
      engine::SplitByDate(dir.path("app.csv"), run.context);
      ADD_FAILURE() << "no failure";
    } catch (const records::FileAccessError& failure) {
      const std::string text = std::string(failure.what()) + ": " + failure.detail();
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
      EXPECT_NE(text.find(fs::path(recordOf(dir)).filename().string()), std::string::npos) << text;
    }
    EXPECT_EQ(Snapshot(dir.root()), before);
  }

  // A record whose lines another editor ended with CR LF is read as it was written.
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("app.csv"), log);
  Fixture run;
  engine::SplitByDate(dir.path("app.csv"), run.context);
  std::string record = testing_files::ReadBytes(recordOf(dir));
  record.insert(record.size() - 1, "\r");
  testing_files::WriteBytes(recordOf(dir), record);
  const auto once = Snapshot(dir.root());
  EXPECT_THROW(engine::SplitByDate(dir.path("app.csv"), run.context), engine::AlreadySplit);
  EXPECT_EQ(Snapshot(dir.root()), once);
}

// Runs `split` in a child whose every call of the file system from the `at`-th on ends it as a
// kill would; true when the child was killed before it completed.
bool KilledAt(int at, const std::function<void()>& split) {
  const pid_t child = fork();
  if (child == 0) {
    testing_files::FaultyFileSystem killing;
    killing.failAt = at;
    killing.killInstead = true;
    records::FileSystemOverride seam(killing);
    try {
      split();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the split failed at call " << at;
  return WEXITSTATUS(status) == testing_files::FaultyFileSystem::kKilled;
}

TEST(LivingLogs, ASplitKilledAtAnyStepIsUndoneOrRecordedWholeAndTheNextRunTakesEachLineOnce) {
  const std::string log = LogOf(400);
  // Date files of an earlier log of the same name, which the split appends to.
  const auto prepare = [&](const testing_files::TempDir& dir) {
    testing_files::WriteBytes(dir.path("app.csv"), log);
    testing_files::WriteBytes(dir.path("app.csv_2020-08-11.csv"), "earlier\r\n");
  };
  Fixture run;
  testing_files::TempDir reference;
  prepare(reference);
  engine::SplitByDate(reference.path("app.csv"), run.context);
  const auto splitOnce = Outputs(reference.root());
  engine::SplitByDate(reference.path("app.csv"), run.context, true);
  const auto splitTwice = Outputs(reference.root());

  for (const bool again : {false, true}) {
    int killedAt = 0;
    for (int at = 1;; ++at) {
      SCOPED_TRACE((again ? "split again, killed at call " : "first split, killed at call ") +
                   std::to_string(at));
      testing_files::TempDir dir;
      prepare(dir);
      if (again) engine::SplitByDate(dir.path("app.csv"), run.context);
      const bool killed =
          KilledAt(at, [&] { engine::SplitByDate(dir.path("app.csv"), run.context, again); });
      // The next plain split undoes what a killed one left, then splits or is refused.
      try {
        engine::SplitByDate(dir.path("app.csv"), run.context);
        EXPECT_FALSE(again) << "split a second time";
        EXPECT_EQ(Outputs(dir.root()), splitOnce);
      } catch (const engine::AlreadySplit&) {
        const auto outputs = Outputs(dir.root());
        EXPECT_TRUE(outputs == splitOnce || (again && outputs == splitTwice))
            << testing::PrintToString(testing_files::DifferingFiles(outputs, splitOnce));
      }
      if (!killed) break;
      killedAt = at;
    }
    // Every step of the split, its end included, was met.
    EXPECT_GT(killedAt, 20);
  }
}

// A continued split killed at any call: the cut last line it took back, the date file it removed
// and the lines it appended are all undone, and the next run continues as if it had not run.
TEST(LivingLogs, AContinuedSplitKilledAtAnyStepIsUndoneWhole) {
  // The first split catches a writer mid-line, on a date of its own: its date file is made for
  // that part alone.
  const std::string first = LogOf(300) + "K100000000001,2020-08-1";
  const std::string grown = first + "9,the line finished\r\n" + LogOf(200);
  Fixture run;
  testing_files::TempDir reference;
  testing_files::WriteBytes(reference.path("app.csv"), grown);
  engine::SplitByDate(reference.path("app.csv"), run.context);
  const auto expected = Outputs(reference.root());
  int killedAt = 0;
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at call " + std::to_string(at));
    testing_files::TempDir dir;
    testing_files::WriteBytes(dir.path("app.csv"), first);
    engine::SplitByDate(dir.path("app.csv"), run.context);
    testing_files::WriteBytes(dir.path("app.csv"), grown);
    const bool killed =
        KilledAt(at, [&] { engine::SplitByDate(dir.path("app.csv"), run.context); });
    // Undone, the rerun continues; recorded whole before the kill, it has nothing new to take.
    if (killed) {
      try {
        engine::SplitByDate(dir.path("app.csv"), run.context);
      } catch (const engine::AlreadySplit&) {
      }
    }
    auto outputs = Outputs(dir.root());
    // The date list keeps the runs of both splits; its entries are the reference's in other words.
    outputs.erase("app.csv_ClassDate.csv");
    auto wanted = expected;
    wanted.erase("app.csv_ClassDate.csv");
    EXPECT_EQ(testing_files::DifferingFiles(outputs, wanted), std::vector<std::string>{});
    if (!killed) break;
    killedAt = at;
  }
  EXPECT_GT(killedAt, 20);
}

// A split that follows a rotation, killed at any call: the tail of the rotated log (its torn line
// taken back, made whole from among the lines of another log split after it) and the new log are
// each undone or recorded whole, and the rerun leaves every line in the date files once, counted
// once.
TEST(LivingLogs, ASplitThroughARotationKilledAtAnyStepLeavesEachLineOnce) {
  const std::string first = LogOf(120) + "K100000000001,2020-08-1";
  const std::string finished = first + "2,the line finished\r\n" + LogOf(30);
  // The log rotation begins under the name: lines of its own.
  std::string next;
  for (int i = 0; i < 40; ++i)
    next +=
        "K100000000002,2020-08-1" + std::to_string(i / 15) + ",next " + std::to_string(i) + "\r\n";
  struct Case {
    const char* name;
    // Makes the state the split meets, in `dir`, after the split of `first`.
    std::function<void(const testing_files::TempDir&)> rotate;
    std::string given;  // the file split under the name app.csv
  };
  const std::vector<Case> cases = {
      {"moved beside, a new log at the name",
       [&](const testing_files::TempDir& dir) {
         fs::rename(dir.path("app.csv"), dir.path("app.csv.1"));
         testing_files::WriteBytes(dir.path("app.csv.1"), finished);
         testing_files::WriteBytes(dir.path("app.csv"), next);
       },
       "app.csv"},
      {"kept aside, the new log split first",
       [&](const testing_files::TempDir& dir) {
         fs::rename(dir.path("app.csv"), dir.path("aside.csv"));
         testing_files::WriteBytes(dir.path("aside.csv"), finished);
         testing_files::WriteBytes(dir.path("app.csv"), next);
         engine::SplitByDate(dir.path("app.csv"), EngineRun().context);
       },
       "aside.csv"},
  };
  for (const Case& test : cases) {
    const auto prepare = [&](const testing_files::TempDir& dir) {
      testing_files::WriteBytes(dir.path("app.csv"), first);
      engine::SplitByDate(dir.path("app.csv"), EngineRun().context);
      test.rotate(dir);
    };
    const auto split = [&](const testing_files::TempDir& dir) {
      engine::SplitByDate({dir.path(test.given), dir.path("app.csv")}, EngineRun().context);
    };
    testing_files::TempDir reference;
    prepare(reference);
    split(reference);
    auto expected = Outputs(reference.root());
    expected.erase("app.csv_ClassDate.csv");
    int killedAt = 0;
    for (int at = 1;; ++at) {
      SCOPED_TRACE(std::string(test.name) + ", killed at call " + std::to_string(at));
      testing_files::TempDir dir;
      prepare(dir);
      const bool killed = KilledAt(at, [&] { split(dir); });
      try {
        split(dir);
      } catch (const engine::AlreadySplit&) {
      }
      auto outputs = Outputs(dir.root());
      std::map<std::string, int64_t> inFiles;
      for (const auto& [name, bytes] : outputs) {
        if (name != "app.csv_ClassDate.csv" && name.starts_with("app.csv_"))
          inFiles[name] = std::count(bytes.begin(), bytes.end(), '\n');
      }
      EXPECT_EQ(ListedLines(dir.path("app.csv_ClassDate.csv")), inFiles);
      outputs.erase("app.csv_ClassDate.csv");
      EXPECT_EQ(testing_files::DifferingFiles(outputs, expected), std::vector<std::string>{});
      if (!killed) break;
      killedAt = at;
    }
    EXPECT_GT(killedAt, 20);
  }
}

// An Extract of a date file that grew, killed at any call: the key files it appended to are as
// before, or brought up to date with their record; the rerun leaves each of them holding the
// lines of its key once, as one Extract of the whole date file makes them.
TEST(LivingLogs, AnExtractOfAGrownDateFileKilledAtAnyStepLeavesEachLineOnce) {
  const std::string dateFile = "app.csv_2020-08-10.csv";
  // Few keys: every call of the appending is met, each in a process of its own.
  const auto linesOf = [](int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i)
      lines +=
          "K10000000000" + std::to_string(i % 5) + ",2020-08-10,line " + std::to_string(i) + "\r\n";
    return lines;
  };
  const std::string first = linesOf(0, 60), grown = first + linesOf(60, 80);
  Fixture run;
  // As the window and the batch program run it: the key files older than the date file told
  // first.
  const auto extract = [&](const testing_files::TempDir& dir) {
    engine::KeyIndex(dir.path(dateFile), run.context);
    engine::OlderKeyFiles(dir.path(dateFile));
    engine::ExtractByKey(dir.path(dateFile),
                         engine::LoadList(dir.path(dateFile + "_SortID.csv")).entries, run.context);
  };
  testing_files::TempDir reference;
  testing_files::WriteBytes(reference.path(dateFile), grown);
  extract(reference);
  const auto expected = Outputs(reference.root());
  int killedAt = 0;
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at call " + std::to_string(at));
    testing_files::TempDir dir;
    testing_files::WriteBytes(dir.path(dateFile), first);
    extract(dir);
    testing_files::WriteBytes(dir.path(dateFile), grown);
    engine::KeyIndex(dir.path(dateFile), run.context);
    const bool killed = KilledAt(at, [&] {
      engine::ExtractByKey(dir.path(dateFile),
                           engine::LoadList(dir.path(dateFile + "_SortID.csv")).entries,
                           run.context);
    });
    extract(dir);
    EXPECT_EQ(testing_files::DifferingFiles(Outputs(dir.root()), expected),
              std::vector<std::string>{});
    if (!killed) break;
    killedAt = at;
  }
  EXPECT_GT(killedAt, 20);
}

TEST(LivingLogs, KeyIndexAndErrorSplitOfADateFileUndoAnInterruptedSplitFirst) {
  const std::string log = LogOf(400);
  const std::string dateFile = "app.csv_2020-08-10.csv";
  Fixture run;
  testing_files::TempDir reference;
  testing_files::WriteBytes(reference.path("app.csv"), log);
  engine::SplitByDate(reference.path("app.csv"), run.context);
  const std::string splitOnce = testing_files::ReadBytes(reference.path(dateFile));
  engine::KeyIndex(reference.path(dateFile), run.context);
  engine::ErrorSplit(reference.path(dateFile), run.context);
  const auto expected = Outputs(reference.root());

  // Split again and killed where its lines stand in the date file, its journal not yet dropped.
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("app.csv"), log);
  engine::SplitByDate(dir.path("app.csv"), run.context);
  for (int at = 1; testing_files::ReadBytes(dir.path(dateFile)) == splitOnce; ++at) {
    ASSERT_TRUE(KilledAt(at, [&] { engine::SplitByDate(dir.path("app.csv"), run.context, true); }));
  }
  engine::KeyIndex(dir.path(dateFile), run.context);
  engine::ErrorSplit(dir.path(dateFile), run.context);
  EXPECT_EQ(Outputs(dir.root()), expected);
}

}  // namespace

namespace {

// A date file that a killed split made goes with the split's undo: a Key index given it says so,
// and what to do, rather than that the file is not found.
TEST(LivingLogs, AKeyIndexOfADateFileAnUndoRemovesSaysWhy) {
  testing_files::TempDir dir;
  const std::string dateFile = dir.path("app.csv_2020-08-10.csv");
  testing_files::WriteBytes(dir.path("app.csv"), LogOf(400));
  Fixture run;
  for (int at = 1; !fs::exists(dateFile); ++at) {
    ASSERT_TRUE(KilledAt(at, [&] { engine::SplitByDate(dir.path("app.csv"), run.context); }));
  }
  try {
    engine::KeyIndex(dateFile, run.context);
    ADD_FAILURE() << "indexed";
  } catch (const records::FileAccessError& failure) {
    EXPECT_EQ(failure.code(), 2);
    EXPECT_EQ(failure.detail(),
              "app.csv_2020-08-10.csv was made by a split of app.csv that ended before its time, "
              "and went with its undo: split app.csv again");
  }
  EXPECT_FALSE(fs::exists(dateFile));
}

}  // namespace
