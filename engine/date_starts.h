#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/line_index.h"

namespace logsifter::engine {

// A line where the record date changes from the line before it, and its date.
struct DateStart {
  int64_t line = 0;
  std::string date;
  bool operator==(const DateStart&) const = default;
};

// Where the record dates of an indexed plain file begin, as a strip beside a view shows them: the
// dates of the first line of every step of the index and of the last line are compared, each with
// the one before. Where few change (a log in date order, at most `mostExact` of them), each change
// is found at its line, reading the lines since the one looked at before; where dates are mixed,
// at the line looked at. Line 1 starts the first
// date. A stop ends it early with what was found. A compressed file gives none: its steps are not
// read at once.
std::vector<DateStart> DateStartsOf(LineIndex& index, const std::atomic<bool>& stop,
                                    size_t mostExact = 256);

}  // namespace logsifter::engine
