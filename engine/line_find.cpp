#include <algorithm>

#include "engine/line_index.h"
#include "records/bytes/byte_scan.h"
#include "records/lists/collation.h"
#include "records/reading/line_reader.h"

// The find of a line index: the lines that hold a text, forwards or back from a line.
namespace logsifter::engine {

namespace {

// Finds `sought` in lines, by one search made once.
class LineSearch {
 public:
  explicit LineSearch(const Sought& sought)
      : text_(sought.text),
        matchCase_(sought.matchCase),
        folded_(records::FoldedCase(sought.text)),
        asciiSought_(records::FoldsInAsciiAlone(sought.text)) {}
  // Case is folded as the view's highlight folds it: Unicode's simple folding. A text of ASCII
  // alone that no other character folds to is looked for a byte at a time, its letters folded.
  bool holds(std::string_view line) const {
    if (matchCase_) return records::FindText(line.data(), line.size(), text_) != nullptr;
    if (!asciiSought_) return records::FoldedCase(line).find(folded_) != std::string::npos;
    return records::FindFoldedText(line.data(), line.size(), folded_) != nullptr;
  }

 private:
  const std::string text_;
  const bool matchCase_;
  const std::string folded_;
  const bool asciiSought_;
};

}  // namespace

std::optional<int64_t> LineIndex::find(const Sought& sought, int64_t from, bool forwards,
                                       const std::atomic<bool>& stop,
                                       const std::function<void(int64_t lines)>& progress) {
  const auto stopIfAsked = [&] {
    if (stop.load(std::memory_order_relaxed)) throw Stopped();
  };
  stopIfAsked();
  if (sought.text.empty()) return std::nullopt;
  const LineSearch search(sought);
  int64_t looked = 0;
  const auto lookedAt = [&] {
    if (++looked % ProgressStep != 0) return;
    stopIfAsked();
    if (progress) progress(looked);
  };
  records::LineReader reader;
  if (forwards) {
    from = std::max<int64_t>(from, 1);
    readerAt(reader, from, false);
    for (int64_t n = from; !reader.atEnd(); ++n) {
      if (search.holds(reader.readLine())) return reader.close(), n;
      lookedAt();
    }
    reader.close();
    return std::nullopt;
  }
  // Backwards: step by step from the one holding the line before `from`, the nearest hit first.
  from = std::min(from, lines() + 1);
  while (from > 1) {
    const ReadFrom known = readFrom(from - 1);
    openAt(reader, known, known.at);
    std::optional<int64_t> nearest;
    for (int64_t n = known.line; n < from && !reader.atEnd(); ++n) {
      if (search.holds(reader.readLine())) nearest = n;
      lookedAt();
    }
    reader.close();
    if (nearest) return nearest;
    from = known.line;
  }
  return std::nullopt;
}

}  // namespace logsifter::engine
