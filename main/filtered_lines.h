#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/line_filter.h"
#include "toolkit/view.h"

namespace logsifter {

// The filtered view's list: every line a filter matched, by number, and what a row shows of it.
// Filled on a thread of the view's while the window reads it. A plain file's line is read again
// where it begins when its row is shown, so that a list of millions of lines holds their numbers
// and places only; a compressed file's lines keep the first bytes a row shows.
class FilteredLines {
 public:
  // The most of a line a row shows.
  static constexpr size_t kRowBytes = 512;

  FilteredLines(std::string file, bool readsAgain);
  void clear();
  void add(const engine::FoundLine& line);
  // A line listed by its text, as a view read it (a marked line).
  void addKept(int64_t number, const toolkit::ViewLine& line);
  int64_t count() const;
  // The rows of lines after `line` go: a find goes on from the line it ended in.
  void dropAfter(int64_t line);
  toolkit::FilteredRow row(int64_t index) const;
  int64_t number(int64_t index) const;

 private:
  const std::string file_;
  const bool readsAgain_;
  mutable std::mutex mutex_;  // over the lines listed
  std::vector<int64_t> numbers_;
  std::vector<int64_t> offsets_;
  std::vector<toolkit::ViewLine> kept_;
  // Of a list read again: the rows listed by their text, whose offset is -1.
  std::unordered_map<size_t, toolkit::ViewLine> keptRows_;
};

}  // namespace logsifter
