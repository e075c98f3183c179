#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "toolkit/view.h"

namespace logsifter {

// The lines a user marked in a view, and the lines a copy takes: those selected, else those
// marked, else the one the view marks; never more than a copy takes (ViewedFile::kMostCopied).
class LineMarks {
 public:
  static constexpr int64_t kMostCopied = toolkit::ViewedFile::kMostCopied;

  // Marks `line`, or takes its mark away; true when it is marked now.
  bool toggle(int64_t line);
  bool marked(int64_t line) const { return marks_.contains(line); }
  // The nearest mark after `from` (forwards) or before it, going round past the ends.
  std::optional<int64_t> next(int64_t from, bool forwards) const;
  std::vector<int64_t> all() const { return {marks_.begin(), marks_.end()}; }
  size_t count() const { return marks_.size(); }

  // The lines a copy takes, in order, and whether that is fewer than asked.
  struct Copied {
    std::vector<int64_t> lines;
    bool cut = false;
  };
  Copied toCopy(std::optional<std::pair<int64_t, int64_t>> selected, int64_t current) const;
  // The text of lines copied: each on a line of its own.
  static std::string CopiedText(const std::vector<std::string>& lines);

 private:
  std::set<int64_t> marks_;
};

}  // namespace logsifter
