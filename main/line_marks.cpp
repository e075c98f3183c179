/*
 * Keeps the marked lines in an ordered set, so stepping between marks and copying them both go by
 * line number. toCopy() picks the lines, and CopiedText() joins their texts.
 */
#include "main/line_marks.h"

#include <algorithm>

namespace logsifter {

bool LineMarks::toggle(int64_t line) {
  if (marks_.erase(line) > 0) return false;
  marks_.insert(line);
  return true;
}

std::optional<int64_t> LineMarks::next(int64_t from, bool forwards) const {
  if (marks_.empty()) return std::nullopt;
  if (forwards) {
    // With marks at 3 and 8, forwards from 8 gives 3 and backwards from 3 gives 8; a lone mark
    // leads back to itself.
    const auto after = marks_.upper_bound(from);
    return after == marks_.end() ? *marks_.begin() : *after;
  }
  const auto before = marks_.lower_bound(from);
  return before == marks_.begin() ? *marks_.rbegin() : *std::prev(before);
}

LineMarks::Copied LineMarks::toCopy(std::optional<std::pair<int64_t, int64_t>> selected,
                                    int64_t current) const {
  Copied copied;
  if (selected) {
    // A selection may run upwards. Both ends count, so 5 to 3 is three lines.
    const auto [first, last] = std::minmax(selected->first, selected->second);
    const int64_t count = std::min(last - first + 1, kMostCopied);
    copied.cut = count < last - first + 1;
    for (int64_t line = first; line < first + count; ++line) copied.lines.push_back(line);
  } else if (!marks_.empty()) {
    for (auto mark = marks_.begin(); mark != marks_.end(); ++mark) {
      // Tested before adding, so exactly kMostCopied marks are not told as cut.
      if (int64_t(copied.lines.size()) == kMostCopied) return copied.cut = true, copied;
      copied.lines.push_back(*mark);
    }
  } else {
    copied.lines.push_back(current);
  }
  return copied;
}

std::string LineMarks::CopiedText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace logsifter
