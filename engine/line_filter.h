#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace logsifter::engine {

// What a filter looks for in a line: a text, or a regular expression (RE2's syntax, `^` and `$` at
// each line's ends), its letters matched in either case unless `matchCase` (Unicode's simple
// folding, as the view's highlight folds them).
struct Filter {
  std::string text;
  bool regex = false;
  bool matchCase = true;
  // What of a line must be the text: anywhere in it, or its ID key or its record date as the
  // commands take them by `layout` (the text exactly, its case and all).
  enum class Field { kAnywhere, kKey, kDate };
  Field field = Field::kAnywhere;
  RecordLayout layout{};
};

// A line a filter matched: its number, lines ending at LF as grep -n and sed count them (a 0x1A or
// a CR is a character of its line), and its bytes without the LF, at most LongestFoundLine of
// them (`cut` where it goes on).
struct FoundLine {
  int64_t number = 0;
  int64_t offset = 0;  // where it begins in the file's text
  std::string_view text;
  bool cut = false;
};
// A line is matched and given on its first this many bytes: whatever a line's length, a find holds
// no more of it.
inline constexpr size_t LongestFoundLine = size_t(16) << 20;

// A place in a file's text where a line begins, and the lines before it: where a find goes on.
struct LinePlace {
  int64_t at = 0;
  int64_t lines = 0;
};
// What a find did: the lines it matched, and the start of the line it ended in (the file's last,
// ended or not), where a find of what the file gains goes on.
struct FindEnd {
  int64_t matched = 0;
  LinePlace next;
};

// Every line of `file` from `from` on that `filter` matches, handed to `found` in the file's order
// as the lines are found: a plain file looked through on `threads` threads at once (0: every
// processor this process may use), each a stretch of it, a compressed one read through as its text.
// `progress` is told the bytes of text looked through, in order; `stop` turning true ends the find
// with a Stopped. A regular expression that does not compile is refused with code 13, what is wrong
// with it the detail.
FindEnd FindLines(const std::string& file, const Filter& filter, const std::atomic<bool>& stop,
                  const std::function<void(const FoundLine& line)>& found,
                  const std::function<void(int64_t bytes)>& progress = {}, size_t threads = 0,
                  LinePlace from = {});
// The number of the first line from `from` on that `filter` matches, the find ending there; none
// when no line does. `stop` turning true ends it with a Stopped.
std::optional<int64_t> FirstLineFound(const std::string& file, const Filter& filter,
                                      const std::atomic<bool>& stop, LinePlace from = {});

// The line of the plain file `file` that begins at byte `offset`, at most `longest` bytes of it,
// without its LF: a line found, read again where it stands.
std::string LineAt(const std::string& file, int64_t offset, size_t longest);

// The ID key and the record date of a line (without its line end) as the commands take them.
std::string KeyOfLine(std::string_view line, const RecordLayout& layout = {});
std::string DateOfLine(std::string_view line, const RecordLayout& layout = {});

// What is wrong with `filter`'s regular expression, as RE2 says it; empty for one that compiles,
// and for a text.
std::string FilterProblem(const Filter& filter);

}  // namespace logsifter::engine
