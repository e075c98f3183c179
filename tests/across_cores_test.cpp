#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "tests/engine_fixture.h"
#include "tests/test_files.h"

namespace engine = logsifter::engine;

namespace {

// What a command left in its folder, the records' times of saving taken out: they differ from run
// to run by the clock alone. An empty lock file whose removal failed is left out too: the next run
// takes it again.
std::map<std::string, std::string> Outputs(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files = testing_files::Snapshot(folder);
  std::erase_if(
      files, [](const auto& file) { return file.first.ends_with(".lck") && file.second.empty(); });
  for (auto& [name, bytes] : files) {
    if (!testing_files::IsTakenLogsRecord(folder / name)) continue;
    std::string kept;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
      // "FORMAT SECONDS rest...": the seconds go.
      const size_t first = line.find(' ');
      const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
      kept +=
          (second == std::string::npos ? line : line.substr(0, first) + line.substr(second)) + "\n";
    }
    bytes = kept;
  }
  return files;
}

// Logs whose lines meet the edges of ranges of a few bytes in every way: a range edge inside a
// CR LF, a line longer than a range, keys first seen in one case and later in another, a CR inside
// a line, empty lines, a 0x1A where a line begins (the input ends there), a last line without its
// break.
const struct {
  const char* name;
  std::string log;
} kLogs[] = {
    {"CR LF",
     "KTQRZ-HNB0417,2020-08-12,a\r\nABCDE-XYZ0001,2020-08-12,b\r\nKTQRZ-HNB0417,2020-08-"
     "12,c\r\nZZZZZ-XYZ0009,2020-08-12,d\r\n"},
    {"LF alone", "b,1\na,2\nb,3\nc,4\n\n\nd,5\na,6\n"},
    {"a line longer than a range", "k1,x\n" + std::string(300, 'L') + "\nk2,y\nk1,z\n"},
    {"the case first seen kept", "abcde-x\nQQ\nqq\nABCDE-X\nqq\nAbCdE-x\n"},
    {"a CR inside a line and a lone CR at the end", "a\rb,1\r\nc,2\r\n\rd,3\r"},
    {"an end mark where a line begins", "k1,a\nk2,b\n\x1Ak3,c\nk4,d\n"},
    {"an end mark inside a line", "k1,a\x1Ak2,b\nk3,c\n"},
    {"a last line without its break", "k1,a\r\nk2,b\r\nk3,half"},
    {"wide characters",
     "\xED\x95\x9C\xEA\xB8\x80-1,a\n\xFF\xFE-2,b\n\xED\x95\x9C\xEA\xB8\x80-1,c\n"},
    {"one line", "only,1"},
    {"nothing", ""},
};

// The figures a command told last, as its counters show them.
struct LastFigures : engine::Events {
  engine::Counts last;
  void progress(const engine::Counts& counts) override { last = counts; }
};

bool operator==(const engine::Counts& a, const engine::Counts& b) {
  return a.lines == b.lines && a.bytes == b.bytes && a.outputs == b.outputs;
}

// Key index of a log read on several threads, a range of a few bytes each, leaves the very files
// the reading on one thread leaves, and tells the same figures; so too when it continues the list
// of a log that grew.
TEST(AcrossCores, KeyIndexListsWhatOneThreadLists) {
  for (const auto& log : kLogs) {
    std::map<std::string, std::string> alone;
    std::map<std::string, std::string> grown;
    engine::KeyIndexResult aloneResult;
    engine::Counts aloneTold;
    engine::Counts aloneGrownTold;
    for (const size_t processors : {1, 3, 4, 8}) {
      for (const int64_t rangeBytes : {1, 5, 64}) {
        SCOPED_TRACE(std::string(log.name) + ", " + std::to_string(processors) + " threads, " +
                     std::to_string(rangeBytes) + "-byte ranges");
        testing_files::TempDir dir;
        const std::string file = dir.path("d.csv_2020-08-12.csv");
        testing_files::WriteBytes(file, log.log);
        EngineRun run;
        LastFigures figures;
        run.context.events = &figures;
        run.context.budget.processors = processors;
        run.context.budget.rangeBytes = rangeBytes;
        const engine::KeyIndexResult result = engine::KeyIndex(file, run.context);
        const engine::Counts told = figures.last;
        const auto outputs = Outputs(dir.root());
        std::ofstream(file, std::ios::app | std::ios::binary) << "k9,grown\nabcde-x\nk1,a\n";
        engine::KeyIndex(file, run.context);
        const auto afterGrowth = Outputs(dir.root());
        if (processors == 1) {
          alone = outputs, grown = afterGrowth, aloneResult = result;
          aloneTold = told, aloneGrownTold = figures.last;
          continue;
        }
        EXPECT_EQ(outputs, alone);
        EXPECT_EQ(afterGrowth, grown);
        EXPECT_EQ(result.lines, aloneResult.lines);
        EXPECT_EQ(result.keys, aloneResult.keys);
        EXPECT_TRUE(told == aloneTold) << told.lines << " " << told.bytes;
        EXPECT_TRUE(figures.last == aloneGrownTold) << figures.last.bytes;
      }
    }
  }
}

// Ranges read at once for a log of some lines, each a range of a few bytes.
engine::Context& OnEightThreads(EngineRun& run) {
  run.context.budget.processors = 8;
  run.context.budget.rangeBytes = 64;
  return run.context;
}

std::string SomeLines() {
  std::string log;
  for (int line = 0; line < 400; ++line)
    log += "K" + std::to_string(line % 37) + ",2020-08-12,x\r\n";
  return log;
}

// Any call of the file system failed while Key index works on several threads either fails the
// command with a file-access error, leaving no list or a whole one, or is answered and the list
// is whole; the run after it lists what one thread lists.
TEST(AcrossCores, AnyCallFailedFailsTheCommandOrIsAnswered) {
  testing_files::TempDir dir;
  const std::string file = dir.path("d.csv_2020-08-12.csv");
  testing_files::WriteBytes(file, SomeLines());
  EngineRun alone;
  engine::KeyIndex(file, alone.context);
  const auto listed = Outputs(dir.root());
  testing_files::FaultyFileSystem counting;
  {
    const logsifter::records::FileSystemOverride seam(counting);
    EngineRun run;
    engine::KeyIndex(file, OnEightThreads(run));
  }
  for (int call = 1; call <= counting.calls + 8; ++call) {
    SCOPED_TRACE("call " + std::to_string(call) + " failed");
    std::filesystem::remove(dir.path("d.csv_2020-08-12.csv_SortID.csv"));
    testing_files::FaultyFileSystem faulty;
    faulty.failAt = call;
    {
      const logsifter::records::FileSystemOverride seam(faulty);
      EngineRun run;
      try {
        engine::KeyIndex(file, OnEightThreads(run));
        // A failure the command answers otherwise (a name looked for and not found) leaves what
        // a run leaves: a run that ends well has listed every key.
        EXPECT_EQ(Outputs(dir.root()), listed) << faulty.lastFailed;
      } catch (const logsifter::records::FileAccessError& error) {
        // A read failed in any range is the failure told, once every thread has ended.
        const std::string failed = faulty.lastFailed.load();
        if (failed == "read" || failed == "pread") {
          EXPECT_EQ(error.code(), logsifter::records::code::kDeviceError) << error.what();
        }
        // No list, or the whole list where what failed came after it was saved.
        const std::string list = "d.csv_2020-08-12.csv_SortID.csv";
        const auto left = Outputs(dir.root());
        EXPECT_TRUE(!left.contains(list) || left.at(list) == listed.at(list)) << faulty.lastFailed;
      }
    }
    EngineRun run;
    engine::KeyIndex(file, OnEightThreads(run));
    EXPECT_EQ(Outputs(dir.root()), listed) << faulty.lastFailed;
  }
}

// A stop asked for ends a read on every thread: the command is stopped and leaves no list.
TEST(AcrossCores, AStopEndsTheReadOfEveryRange) {
  testing_files::TempDir dir;
  const std::string file = dir.path("d.csv_2020-08-12.csv");
  std::string log;
  for (int copy = 0; copy < 100; ++copy) log += SomeLines();
  testing_files::WriteBytes(file, log);
  EngineRun run;
  run.stop.request();
  EXPECT_THROW(engine::KeyIndex(file, OnEightThreads(run)), engine::Stopped);
  EXPECT_FALSE(std::filesystem::exists(dir.path("d.csv_2020-08-12.csv_SortID.csv")));
}

}  // namespace
