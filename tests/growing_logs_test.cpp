// Logs that grow: appended to all day, touched and copied between splits, sometimes caught with a
// writer mid-line. Each split takes only what is new, and after every round the date files are
// those of one split of the whole log so far; the ID lists of the newest date files, continued
// from the new lines, are those of one Key index of each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/engine.h"
#include "engine/files.h"
#include "tests/engine_fixture.h"
#include "tests/test_files.h"

namespace {

namespace engine = logsifter::engine;
namespace fs = std::filesystem;

using Fixture = EngineRun;

// The Null file and the date files of app.csv in `folder`: what one split of the whole log makes.
std::map<std::string, std::string> DateFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if ((name.starts_with("app.csv_20") || name == "app.csv_Null.csv") &&
        !name.ends_with("_SortID.csv"))
      files[name] = testing_files::ReadBytes(entry.path());
  }
  return files;
}

// The key files of the keys of `day` in `folder`.
std::map<std::string, std::string> KeyFilesOf(const fs::path& folder, int day) {
  std::map<std::string, std::string> files;
  const std::string prefix =
      "app.csv_K1000000" + std::string(day < 10 ? "0" : "") + std::to_string(day);
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(prefix)) files[name] = testing_files::ReadBytes(entry.path());
  }
  return files;
}

// A day of lines of `day`, with a few late lines of the day before among its first ones.
std::string DayOfLines(int day) {
  std::string lines;
  for (int i = 0; i < 60; ++i) {
    const int date = i % 13 == 5 && day > 1 ? day - 1 : day;
    // Each date has keys of its own: its key files are made from its date file alone.
    lines += "K" + std::to_string(100000000000 + date * 100 + (i * 7 + day) % 23) + ",2020-08-" +
             (date < 10 ? "0" : "") + std::to_string(date) + ",round " + std::to_string(day) +
             " line " + std::to_string(i) + "\r\n";
  }
  return lines;
}

int64_t LinesOf(const std::string& text) {
  int64_t lines = std::count(text.begin(), text.end(), '\n');
  return lines + (!text.empty() && text.back() != '\n');
}

engine::SplitResult SplitCompressed(const std::string& log, const engine::Context& context) {
  EXPECT_EQ(std::system(("gzip -kf " + log).c_str()), 0);
  const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
      &log, [](const std::string* log) { fs::remove(*log + ".gz"); });
  return engine::SplitByDate({log + ".gz", log}, context);
}

// `bytes` on a pipe, as standard input gives them, split as `log`.
engine::SplitResult SplitPiped(const std::string& log, const std::string& bytes,
                               const engine::Context& context) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  // A split that reads no further leaves the writer's last bytes unread.
  signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(ends[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(ends[1]);
  });
  std::optional<engine::SplitResult> result;
  try {
    result = engine::SplitByDate({"/dev/fd/" + std::to_string(ends[0]), log}, context);
  } catch (...) {
    close(ends[0]);
    writer.join();
    throw;
  }
  close(ends[0]);
  writer.join();
  return *result;
}

TEST(GrowingLogs, EachSplitTakesOnlyWhatIsNewAndTheDateFilesAreThoseOfOneSplitOfTheWhole) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  Fixture run;
  std::string whole;
  // The part of a line a writer had not finished when the round before was split.
  std::string pending;
  for (int round = 1; round <= 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string added = pending + DayOfLines(round);
    pending.clear();
    // Every fourth round is split while a writer is mid-line: the line ends in the next round.
    if (round % 4 == 0) {
      const std::string next = "K100000000001,2020-08-" + std::string(round + 1 < 10 ? "0" : "") +
                               std::to_string(round + 1) + ",written in two parts\r\n";
      added += next.substr(0, next.size() / 2);
      pending = next.substr(next.size() / 2);
      // Once the cut falls just after the CR of a line break.
      if (round == 12) {
        added += pending.substr(0, pending.size() - 1);
        pending = "\n";
      }
    }
    std::ofstream(log, std::ios::app | std::ios::binary) << added;
    whole += added;
    if (round % 5 == 0) utime(log.c_str(), nullptr);
    if (round % 7 == 0) {
      // Copied over itself: another file, the same bytes.
      fs::copy_file(log, log + ".copy");
      fs::rename(log + ".copy", log);
    }
    // Some rounds are split from the log compressed, or given on standard input.
    const bool compressed = round % 4 == 1 && round % 3 == 0;
    const bool piped = round % 4 == 1 && !compressed && round > 1;
    const engine::SplitResult result = compressed ? SplitCompressed(log, run.context)
                                       : piped    ? SplitPiped(log, whole, run.context)
                                                  : engine::SplitByDate(log, run.context);
    EXPECT_EQ(result.continued.has_value(), round > 1);
    // Only the new lines are read: a line cut at the end of the round before is read again
    // whole, as the first of them.
    EXPECT_EQ(result.lines, LinesOf(added));

    testing_files::TempDir reference;
    testing_files::WriteBytes(reference.path("app.csv"), whole);
    engine::SplitByDate(reference.path("app.csv"), run.context);
    EXPECT_EQ(testing_files::DifferingFiles(DateFiles(dir.root()), DateFiles(reference.root())),
              std::vector<std::string>{});
    EXPECT_EQ(engine::LoadList(dir.path("app.csv_ClassDate.csv")).header, LinesOf(whole));
    // The ID lists and key files of the two newest date files, kept up to date round after
    // round, are those of one Key index and Extract of each date file as it stands.
    for (const int day : {round - 1, round}) {
      if (day < 1) continue;
      const std::string dateFile =
          std::string("app.csv_2020-08-") + (day < 10 ? "0" : "") + std::to_string(day) + ".csv";
      for (const fs::path& folder : {dir.root(), reference.root()}) {
        engine::KeyIndex((folder / dateFile).string(), run.context);
        engine::ExtractByKey(
            (folder / dateFile).string(),
            engine::LoadList((folder / (dateFile + "_SortID.csv")).string()).entries, run.context);
      }
      EXPECT_EQ(testing_files::ReadBytes(dir.path(dateFile + "_SortID.csv")),
                testing_files::ReadBytes(reference.path(dateFile + "_SortID.csv")))
          << dateFile;
      EXPECT_EQ(testing_files::DifferingFiles(KeyFilesOf(dir.root(), day),
                                              KeyFilesOf(reference.root(), day)),
                std::vector<std::string>{})
          << dateFile;
    }
    // Unchanged since: nothing new to split, and nothing written.
    const auto before = testing_files::Snapshot(dir.root());
    EXPECT_THROW(engine::SplitByDate(log, run.context), engine::AlreadySplit);
    EXPECT_EQ(testing_files::Snapshot(dir.root()), before);
  }
}

}  // namespace

namespace {

// A log that cannot be compared where it stands, given again: on a pipe or compressed, it is read
// up to where its split ended and compared before anything is written. The same bytes are
// refused as split; bytes that begin as the log but go on otherwise are refused, naming it; any
// other log is split whole.
TEST(GrowingLogs, AStreamIsComparedByReadingItBeforeAnythingIsWritten) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  // Longer than the first bytes that tell a log.
  const size_t edge = 64 * 1024;
  std::string bytes;
  for (int day = 1; bytes.size() < 3 * edge; ++day) bytes += DayOfLines(day % 28 + 1);
  testing_files::WriteBytes(log, bytes);
  Fixture run;
  engine::SplitByDate(log, run.context);
  const auto before = testing_files::Snapshot(dir.root());
  EXPECT_THROW(SplitPiped(log, bytes, run.context), engine::AlreadySplit);
  EXPECT_THROW(SplitCompressed(log, run.context), engine::AlreadySplit);
  std::string otherwise = bytes;
  otherwise[2 * edge] ^= 1;
  const struct {
    const char* what;
    std::string bytes;
  } refused[] = {{"cut short", bytes.substr(0, bytes.size() - 100)},
                 {"other bytes after the first", otherwise + DayOfLines(1)}};
  for (const auto& stream : refused) {
    SCOPED_TRACE(stream.what);
    try {
      SplitPiped(log, stream.bytes, run.context);
      ADD_FAILURE() << "split";
    } catch (const engine::FileAccessError& refusal) {
      EXPECT_NE(refusal.detail().find("begins as app.csv split on"), std::string::npos)
          << refusal.detail();
    }
    EXPECT_EQ(testing_files::DifferingFiles(testing_files::Snapshot(dir.root()), before),
              std::vector<std::string>{});
  }
  // Another log under the same name is split whole, after what the date files hold.
  EXPECT_FALSE(SplitPiped(log, DayOfLines(3), run.context).continued);
  std::string added;
  std::istringstream lines(DayOfLines(3));
  for (std::string line; std::getline(lines, line);)
    if (line.find(",2020-08-03,") != std::string::npos) added += line + "\n";
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_2020-08-03.csv")),
            before.at("app.csv_2020-08-03.csv") + added);
}

}  // namespace

namespace {

// A log whose name holds a byte that ends a list's line (CR, LF, 0x1A) is refused before anything
// is written: its date list could not name its files.
TEST(GrowingLogs, ALogWhoseNameNoListLineCanHoldIsRefused) {
  for (const std::string& name :
       std::vector<std::string>{"app\n100%.csv", "app\r.csv", std::string("app\x1A") + ".csv"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    testing_files::TempDir dir;
    const std::string log = dir.path(name);
    testing_files::WriteBytes(log, "KTQRZ-HNB0417,2020-08-12,first\r\n");
    Fixture run;
    try {
      engine::SplitByDate(log, run.context);
      ADD_FAILURE() << "split";
    } catch (const engine::FileAccessError& refused) {
      EXPECT_EQ(refused.code(), 123);
      EXPECT_NE(refused.detail().find("the name of the log holds the byte 0x"), std::string::npos)
          << refused.detail();
    }
    EXPECT_EQ(testing_files::Snapshot(dir.root()).size(), 1u);
  }
}

}  // namespace

namespace {

// Key index of a date file that grew reads only its new lines; one whose content changed otherwise
// is indexed whole; the stage of a date file tells when its ID list is older than it.
TEST(GrowingLogs, AnIdListIsContinuedFromTheNewLinesOfItsDateFile) {
  testing_files::TempDir dir;
  const std::string dateFile = dir.path("app.csv_2020-08-12.csv");
  testing_files::WriteBytes(dateFile,
                            "KTQRZ-HNB0417,2020-08-12,1\r\nabcde-XYZ0001,2020-08-12,2\r\n");
  Fixture run;
  EXPECT_EQ(engine::KeyIndex(dateFile, run.context).lines, 2);
  EXPECT_FALSE(engine::DetectStage(dateFile).sortId);
  std::ofstream(dateFile, std::ios::app | std::ios::binary)
      << "ABCDE-XYZ0001,2020-08-12,3\r\nAAAAA-0000000,2020-08-12,4\r\n";
  const engine::Stage grown = engine::DetectStage(dateFile);
  EXPECT_TRUE(grown.sortId && grown.extract && grown.listOlder);
  const engine::KeyIndexResult result = engine::KeyIndex(dateFile, run.context);
  EXPECT_EQ(result.lines, 2);  // only the new ones
  EXPECT_EQ(result.keys, 3);
  // The key seen first keeps its text among those equal but for case.
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_2020-08-12.csv_SortID.csv")),
            "4\r\nAAAAA-0000000,2020-08-12\r\nabcde-XYZ0001,2020-08-12\r\n"
            "KTQRZ-HNB0417,2020-08-12\r\n");
  EXPECT_FALSE(engine::DetectStage(dateFile).listOlder);
  // Changed otherwise than by growing: indexed whole.
  testing_files::WriteBytes(dateFile, "ZZZZZ-0000000,2020-08-12,1\r\n");
  EXPECT_TRUE(engine::DetectStage(dateFile).listOlder);
  EXPECT_EQ(engine::KeyIndex(dateFile, run.context).keys, 1);
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_2020-08-12.csv_SortID.csv")),
            "1\r\nZZZZZ-0000000,2020-08-12\r\n");
}

// Key files of a date file that changed otherwise than by growing are older than it: they stand as
// they are, counted, until asked to be made anew.
TEST(GrowingLogs, KeyFilesOfADateFileThatChangedOtherwiseAreMadeAnewOnlyWhenAsked) {
  testing_files::TempDir dir;
  const std::string dateFile = dir.path("app.csv_2020-08-12.csv");
  const std::string keyFile = dir.path("app.csv_KTQRZ-HNB0417,2020-08-12.csv");
  testing_files::WriteBytes(dateFile,
                            "KTQRZ-HNB0417,2020-08-12,1\r\nABCDE-XYZ0001,2020-08-12,2\r\n");
  Fixture run;
  const std::vector<std::string> keys = {"KTQRZ-HNB0417,2020-08-12", "ABCDE-XYZ0001,2020-08-12"};
  engine::ExtractByKey(dateFile, keys, run.context);
  EXPECT_EQ(engine::OlderKeyFiles(dateFile), 0);
  testing_files::WriteBytes(dateFile, "KTQRZ-HNB0417,2020-08-12,changed\r\n");
  EXPECT_EQ(engine::OlderKeyFiles(dateFile), 2);
  engine::ExtractByKey(dateFile, keys, run.context);
  EXPECT_EQ(testing_files::ReadBytes(keyFile), "KTQRZ-HNB0417,2020-08-12,1\r\n");
  engine::ExtractByKey(dateFile, keys, run.context, true);
  EXPECT_EQ(testing_files::ReadBytes(keyFile), "KTQRZ-HNB0417,2020-08-12,changed\r\n");
  EXPECT_EQ(engine::OlderKeyFiles(dateFile), 0);
}

}  // namespace

namespace {

// The date list is the index of every date file of the log's name, whichever log under the name
// made them, and counts each line in them once: a last line taken back when its log grew, and the
// lines of the log that a rotation put under the name, the Null file appended to.
TEST(GrowingLogs, TheDateListCountsEveryLineOfEveryDateFileOfTheNameOnce) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  Fixture run;
  // A second passes between entries: none is equal to another, which would merge them.
  double now = 46000.25;
  run.context.now = [&now] { return now += 1.0 / 86400; };
  const auto split = [&] { engine::SplitByDate(log, run.context); };
  testing_files::WriteBytes(log,
                            "K100000000001,2020-08-14,a\r\nABCDEFGHIJKLM,Null\r\n"
                            "K100000000001,2020-08-14,b\r\nK100000000001,2020-08-14,hal");
  split();
  std::ofstream(log, std::ios::app | std::ios::binary) << "f written\r\n";
  split();
  // Rotated: another log under the name.
  testing_files::WriteBytes(log, "K100000000002,2020-08-15,new\r\nZYXWVUTSRQPON,Null\r\n");
  split();

  const std::map<std::string, std::string> files = DateFiles(dir.root());
  EXPECT_EQ(files.at("app.csv_Null.csv"), "ABCDEFGHIJKLM,Null\r\nZYXWVUTSRQPON,Null\r\n");
  EXPECT_EQ(files.at("app.csv_2020-08-14.csv"),
            "K100000000001,2020-08-14,a\r\nK100000000001,2020-08-14,b\r\n"
            "K100000000001,2020-08-14,half written\r\n");
  std::map<std::string, int64_t> inFiles;
  int64_t all = 0;
  for (const auto& [name, bytes] : files) all += inFiles[name] = LinesOf(bytes);
  EXPECT_EQ(ListedLines(dir.path("app.csv_ClassDate.csv")), inFiles);
  EXPECT_EQ(engine::LoadList(dir.path("app.csv_ClassDate.csv")).header, all);
}

// A split just after a rotation sees the new log empty; the lines that log gains before the next
// rotation moves them away are taken from where rotation put them, once, and an empty log is
// not taken for any other.
TEST(GrowingLogs, TheLinesOfALogSplitWhileEmptyAreTakenAfterItsRotation) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  Fixture run;
  double now = 46000.25;
  run.context.now = [&now] { return now += 1.0 / 86400; };
  const std::string first = "K100000000001,2020-08-14,first\r\n";
  const std::string gained = "K100000000002,2020-08-14,gained while rotated\r\n";
  testing_files::WriteBytes(log, first);
  engine::SplitByDate(log, run.context);
  // As copytruncate rotates: a copy beside, the log emptied, and a split of it empty.
  testing_files::WriteBytes(log + ".1", first);
  testing_files::WriteBytes(log, "");
  EXPECT_EQ(engine::SplitByDate(log, run.context).lines, 0);
  EXPECT_THROW(engine::SplitByDate(log, run.context), engine::AlreadySplit);
  std::ofstream(log, std::ios::app | std::ios::binary) << gained;
  fs::rename(log + ".1", log + ".2");
  testing_files::WriteBytes(log + ".1", gained);
  testing_files::WriteBytes(log, "");
  const engine::SplitResult result = engine::SplitByDate(log, run.context);
  ASSERT_TRUE(result.predecessor.has_value());
  EXPECT_EQ(result.predecessor->lines, 1);
  EXPECT_EQ(DateFiles(dir.root()).at("app.csv_2020-08-14.csv"), first + gained);
  EXPECT_THROW(engine::SplitByDate(log, run.context), engine::AlreadySplit);
  EXPECT_EQ(DateFiles(dir.root()).at("app.csv_2020-08-14.csv"), first + gained);
  // The first log given again is known as itself, not as the empty one after it.
  EXPECT_THROW(engine::SplitByDate({log + ".2", log}, run.context), engine::AlreadySplit);
  EXPECT_EQ(DateFiles(dir.root()).at("app.csv_2020-08-14.csv"), first + gained);
}

// A log moved away mid-line where no split finds it, a new log under the name split after it into
// the same date file, then the moved log given under the name: its line is taken back from among
// the new log's and taken whole, once.
TEST(GrowingLogs, ATornLineBuriedByAnotherLogsLinesIsTakenBackWhole) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  const std::string moved = dir.path("kept-aside.csv");
  Fixture run;
  double now = 46000.25;
  run.context.now = [&now] { return now += 1.0 / 86400; };
  testing_files::WriteBytes(log, "K100000000001,2020-08-14,a\r\nK100000000001,2020-08-14,hal");
  engine::SplitByDate(log, run.context);
  fs::rename(log, moved);
  std::ofstream(moved, std::ios::app | std::ios::binary) << "f written\r\n";
  testing_files::WriteBytes(log, "K100000000002,2020-08-14,new\r\nK100000000002,2020-08-15,x\r\n");
  engine::SplitByDate(log, run.context);
  const engine::SplitResult result = engine::SplitByDate({moved, log}, run.context);

  EXPECT_EQ(result.lines, 1);
  const std::map<std::string, std::string> files = DateFiles(dir.root());
  EXPECT_EQ(files.at("app.csv_2020-08-14.csv"),
            "K100000000001,2020-08-14,a\r\nK100000000002,2020-08-14,new\r\n"
            "K100000000001,2020-08-14,half written\r\n");
  EXPECT_EQ(files.at("app.csv_2020-08-15.csv"), "K100000000002,2020-08-15,x\r\n");
  std::map<std::string, int64_t> inFiles;
  for (const auto& [name, bytes] : files) inFiles[name] = LinesOf(bytes);
  EXPECT_EQ(ListedLines(dir.path("app.csv_ClassDate.csv")), inFiles);
  EXPECT_THROW(engine::SplitByDate({moved, log}, run.context), engine::AlreadySplit);
}

}  // namespace

namespace {

// A date file still written, caught with a writer mid-line: Key index and Extract take no last
// line without its break, and the next run over the grown file takes it whole, once.
TEST(GrowingLogs, KeyIndexAndExtractTakeNoLineAWriterHasNotFinished) {
  testing_files::TempDir dir;
  const std::string dateFile = dir.path("app.csv_2020-08-12.csv");
  Fixture run;
  const auto indexAndExtract = [&] {
    engine::KeyIndex(dateFile, run.context);
    engine::ExtractByKey(dateFile, engine::LoadList(dateFile + "_SortID.csv").entries, run.context);
  };
  testing_files::WriteBytes(dateFile,
                            "ABCDE-XYZ0001,2020-08-12,1\r\nKTQRZ-HNB0417,2020-08-12,2\r\n"
                            "KTQRZ-HNB0417,2020-08-12,hal");
  indexAndExtract();
  EXPECT_EQ(engine::LoadList(dateFile + "_SortID.csv").entries,
            (std::vector<std::string>{"ABCDE-XYZ0001,2020-08-12", "KTQRZ-HNB0417,2020-08-12"}));
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_KTQRZ-HNB0417,2020-08-12.csv")),
            "KTQRZ-HNB0417,2020-08-12,2\r\n");
  std::ofstream(dateFile, std::ios::app | std::ios::binary)
      << "f written\r\nCCCCC-HNB0002,2020-08-12,3\r\nCCCCC-HN";
  indexAndExtract();
  EXPECT_EQ(engine::LoadList(dateFile + "_SortID.csv").entries,
            (std::vector<std::string>{"ABCDE-XYZ0001,2020-08-12", "CCCCC-HNB0002,2020-08-12",
                                      "KTQRZ-HNB0417,2020-08-12"}));
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_KTQRZ-HNB0417,2020-08-12.csv")),
            "KTQRZ-HNB0417,2020-08-12,2\r\nKTQRZ-HNB0417,2020-08-12,half written\r\n");
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_CCCCC-HNB0002,2020-08-12.csv")),
            "CCCCC-HNB0002,2020-08-12,3\r\n");
  EXPECT_FALSE(fs::exists(dir.path("app.csv_CCCCC-HN.csv")));
}

}  // namespace

namespace {

// Rotation may move a rotated log on (app.csv.1 to app.csv.2) between a split's finding it and its
// opening it: at whichever opening it moves, the split goes on with the log at the name, and the
// next split takes the rotated log's lines under its next name; each line once.
TEST(GrowingLogs, ARotatedLogMovedOnWhileFoundIsTakenUnderItsNextName) {
  // Moves `from` to `to` just before its `at`-th opening.
  struct MovingOnOpen : records::PosixFileSystem {
    std::string from, to;
    int at = 0, opens = 0;
    int open(const char* path, int flags, mode_t mode) override {
      if (from == path && ++opens == at) std::filesystem::rename(from, to);
      return PosixFileSystem::open(path, flags, mode);
    }
  };
  const auto line = [](const char* date, int n) {
    return "KTQRZ-HNB0417," + std::string(date) + ",line " + std::to_string(n) + "\r\n";
  };
  const std::string rotated = line("2020-08-01", 1) + line("2020-08-01", 2);
  const std::string gained = line("2020-08-01", 3);
  const std::string next = line("2020-08-02", 1);
  for (int at = 1;; ++at) {
    SCOPED_TRACE("moved on at its opening " + std::to_string(at));
    testing_files::TempDir dir;
    Fixture run;
    testing_files::WriteBytes(dir.path("app.csv"), rotated);
    engine::SplitByDate(dir.path("app.csv"), run.context);
    testing_files::WriteBytes(dir.path("app.csv"), rotated + gained);
    fs::rename(dir.path("app.csv"), dir.path("app.csv.1"));
    testing_files::WriteBytes(dir.path("app.csv"), next);
    MovingOnOpen moving;
    moving.from = dir.path("app.csv.1");
    moving.to = dir.path("app.csv.2");
    moving.at = at;
    {
      records::FileSystemOverride seam(moving);
      EXPECT_NO_THROW(engine::SplitByDate(dir.path("app.csv"), run.context));
    }
    // Moved on, it is taken by the next split under its next name, if the first did not take it.
    const bool movedOn = moving.opens >= at;
    if (movedOn) {
      try {
        const engine::SplitResult late = engine::SplitByDate(dir.path("app.csv"), run.context);
        ASSERT_TRUE(late.predecessor);
        EXPECT_EQ(late.predecessor->file, dir.path("app.csv.2"));
        EXPECT_EQ(late.predecessor->lines, 1);
      } catch (const engine::AlreadySplit&) {
      }
    }
    std::string taken;
    for (const auto& [name, bytes] : DateFiles(dir.root())) taken += bytes;
    std::vector<std::string> lines, expected;
    for (std::istringstream in(taken); std::getline(in, lines.emplace_back());) {
    }
    for (std::istringstream in(rotated + gained + next);
         std::getline(in, expected.emplace_back());) {
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    if (!movedOn) break;
  }
}

}  // namespace
