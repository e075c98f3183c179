#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/plain_file.h"

namespace logsifter::engine {

// What a count of lines tells as it goes, in the file's order: the start of every `step`-th line
// after the first (`stepAt`: the lines before it, where it starts), the start of a line after one
// longer than `farBytes` (`farAt`: its number, where it starts), and the lines and bytes counted
// so far (`progress`).
struct LineCountTold {
  std::function<void(int64_t lines, int64_t at)> stepAt;
  std::function<void(int64_t line, int64_t at)> farAt;
  std::function<void(int64_t lines, int64_t at)> progress;
};

// Where a count ended: the lines counted (their line feeds), where the line after the last of them
// starts, and whether a stop ended it first.
struct LinesCounted {
  int64_t lines = 0;
  int64_t next = 0;
  int64_t end = 0;  // the bytes there were to count to: the file's size as it stood
  bool stopped = false;
};

// Counts the line feeds of the plain file `file` from byte `from` to its end as it stands, `lines`
// before it, on `threads` threads, a stretch of it each: the same steps, starts and figures as one
// thread reading it through. Lines end at their line feeds alone, as grep -n counts them.
// `farBytes` is at least a stretch (512 KiB): a line so long always ends a stretch's first line.
LinesCounted CountLinesAcrossCores(const PlainFile& file, int64_t from, int64_t lines, int64_t step,
                                   int64_t farBytes, size_t threads, const std::atomic<bool>& stop,
                                   const LineCountTold& told);

}  // namespace logsifter::engine
