// A count of lines across cores tells the same steps, far starts and figures as a walk through the
// file byte by byte, whatever the threads, the stretches a line crosses or where the count starts.
#include "engine/line_count.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/test_files.h"

namespace {

namespace engine = logsifter::engine;

struct Told {
  std::vector<std::pair<int64_t, int64_t>> steps;
  std::vector<std::pair<int64_t, int64_t>> far;
  int64_t lines = 0;
  int64_t next = 0;
  bool operator==(const Told&) const = default;
};

// The walk: every `step`-th line feed from `from` on, and the line after each line feed that
// ends a line of `far` bytes or more.
Told Walked(const std::string& bytes, int64_t from, int64_t step, int64_t far) {
  Told told{{}, {}, 0, from};
  for (int64_t at = from; at < int64_t(bytes.size()); ++at) {
    if (bytes[size_t(at)] != '\n') continue;
    if (at - told.next >= far) told.far.emplace_back(told.lines + 2, at + 1);
    ++told.lines;
    told.next = at + 1;
    if (told.lines % step == 0) told.steps.emplace_back(told.lines, at + 1);
  }
  return told;
}

TEST(LineCount, AcrossCoresItTellsWhatAWalkThroughTheFileTells) {
  std::string mixed;
  for (int i = 0; i < 30000; ++i) {
    mixed += "K" + std::to_string(i) + (i % 7 == 0 ? ",\x1A\r\n" : ",x\n");
    if (i == 9000) mixed += std::string(3 << 20, 'l') + "\r\n";
    if (i == 20000) mixed += std::string(700 << 10, 'm');
  }
  const std::vector<std::pair<const char*, std::string>> files = {
      {"lines of every end, one longer than a stretch", mixed},
      {"no line feed at the end", mixed + "tail"},
      {"one line", std::string(1 << 20, 'o')},
      {"empty", ""},
  };
  testing_files::TempDir dir;
  const std::string file = dir.path("log.csv");
  for (const auto& [name, bytes] : files) {
    testing_files::WriteBytes(file, bytes);
    for (const int64_t step : {int64_t(3), int64_t(4096)}) {
      for (const int64_t from : {int64_t(0), int64_t(bytes.find('\n') + 1)}) {
        const Told expected = Walked(bytes, from, step, 1 << 20);
        for (const size_t threads : {1u, 2u, 3u, 8u}) {
          SCOPED_TRACE(std::string(name) + ", step " + std::to_string(step) + ", from " +
                       std::to_string(from) + ", " + std::to_string(threads) + " threads");
          Told told;
          const std::atomic<bool> going{false};
          const engine::LinesCounted counted = engine::CountLinesAcrossCores(
              engine::PlainFile(file), from, 0, step, 1 << 20, threads, going,
              {.stepAt = [&](int64_t lines, int64_t at) { told.steps.emplace_back(lines, at); },
               .farAt = [&](int64_t line, int64_t at) { told.far.emplace_back(line, at); },
               .progress = {}});
          told.lines = counted.lines;
          told.next = counted.next;
          EXPECT_EQ(told, expected);
          EXPECT_EQ(counted.end, int64_t(bytes.size()));
          EXPECT_FALSE(counted.stopped);
        }
      }
    }
  }
}

TEST(LineCount, AStopEndsACount) {
  testing_files::TempDir dir;
  const std::string file = dir.path("log.csv");
  testing_files::WriteBytes(file, std::string(3 << 20, '\n'));
  const std::atomic<bool> stopped{true};
  EXPECT_TRUE(
      engine::CountLinesAcrossCores(engine::PlainFile(file), 0, 0, 4096, 1 << 20, 4, stopped, {})
          .stopped);
}

}  // namespace
