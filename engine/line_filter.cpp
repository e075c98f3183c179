#include "engine/line_filter.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/plain_file.h"
#include "records/bytes/byte_scan.h"
#include "records/lists/collation.h"
#include "records/reading/block_source.h"
#include "records/rules/record_rules.h"
#include "records/system/file_access_error.h"

namespace logsifter::engine {

namespace {

// The stretch of a plain file one thread looks through at a time: its lines are those that begin
// in it.
constexpr int64_t kStretch = int64_t(512) << 10;
// Stretches looked through ahead of the one handed on, besides one a thread: their found lines
// wait in memory.
constexpr size_t kStretchesAhead = 4;
// The most a stretch's last line is read on by at once, past the stretch.
constexpr size_t kPieceMost = size_t(1) << 20;
// A compressed file's text is looked through a block of this size at a time.
constexpr size_t kTextBlock = size_t(1) << 20;
// The first bytes of a plain file that tell which text an expression needs is rarest.
constexpr size_t kSampleBytes = size_t(1) << 20;

RE2::Options OptionsOf(const Filter& filter) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(filter.matchCase);
  // No match goes past a line's end, whatever the expression says.
  options.set_never_nl(true);
  return options;
}

// The expression a filter looks for: `^` and `$` at each line's ends; a text is looked for as
// it is.
std::string PatternOf(const Filter& filter) {
  return "(?m)" + (filter.regex ? filter.text : RE2::QuoteMeta(filter.text));
}

// What RE2 says is wrong with the expression, in the user's words: the line-wise prefix left out.
std::string ProblemOf(const RE2& expression, const Filter& filter) {
  std::string problem = expression.error();
  const std::string pattern = PatternOf(filter);
  for (size_t at = problem.find(pattern); at != std::string::npos;
       at = problem.find(pattern, at + filter.text.size()))
    problem.replace(at, pattern.size(), filter.text);
  return problem;
}

constexpr size_t kShortestNeeded = 3;

// Whether a prefilter's text can be looked for byte by byte: ASCII, and in either case none whose
// letters a character beyond ASCII folds to (the prefilter lowers text as Unicode does).
bool Searchable(std::string_view text, const RE2::Options& options) {
  return text.size() >= kShortestNeeded &&
         std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; }) &&
         (options.case_sensitive() || records::FoldsInAsciiAlone(text));
}

// The texts each of `texts` holds, none within a longer one.
std::vector<std::string> CommonTexts(const std::vector<std::string>& texts) {
  const std::string& shortest = *std::min_element(
      texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<std::string> common;
  for (size_t length = shortest.size(); length >= kShortestNeeded; --length) {
    for (size_t at = 0; at + length <= shortest.size(); ++at) {
      const std::string part = shortest.substr(at, length);
      const auto holds = [&](const std::string& text) {
        return text.find(part) != std::string::npos;
      };
      if (std::all_of(texts.begin(), texts.end(), holds) &&
          std::none_of(common.begin(), common.end(), holds))
        common.push_back(part);
    }
  }
  return common;
}

// The texts of ASCII, in lower case, of which every line an expression matches holds each in
// either case, as RE2's prefilter tells them (lowered): the texts a match needs, or where any one
// of several will do (a class of a few characters makes one for each), what they all hold.
std::vector<std::string> NeededTexts(const std::string& pattern, const RE2::Options& options) {
  re2::FilteredRE2 prefilter{int(kShortestNeeded)};
  int id = 0;
  if (prefilter.Add(pattern, options, &id) != RE2::NoError) return {};
  std::vector<std::string> atoms;
  prefilter.Compile(&atoms);
  std::vector<int> all(atoms.size());
  for (size_t i = 0; i < atoms.size(); ++i) all[i] = int(i);
  std::vector<int> passing;
  std::vector<std::string> needed;
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (!Searchable(atoms[i], options)) continue;
    // Needed: without it, no line could match.
    std::vector<int> others = all;
    others.erase(others.begin() + ptrdiff_t(i));
    prefilter.AllPotentials(others, &passing);
    if (passing.empty()) needed.push_back(atoms[i]);
  }
  if (!needed.empty() || atoms.empty()) return needed;
  prefilter.AllPotentials({}, &passing);
  if (!passing.empty()) return {};
  for (size_t i = 0; i < atoms.size(); ++i) {
    prefilter.AllPotentials({int(i)}, &passing);
    if (passing.empty()) return {};
  }
  for (std::string& common : CommonTexts(atoms)) {
    if (Searchable(common, options)) needed.push_back(std::move(common));
  }
  return needed;
}

// Of the texts a match needs, the one fewest lines of `sample` (the text's first bytes) hold: the
// lines tried are those that hold it. The longest where the sample tells none apart.
std::string RarestIn(const std::vector<std::string>& texts, std::string_view sample) {
  std::string rarest;
  size_t fewest = SIZE_MAX;
  for (const std::string& text : texts) {
    size_t count = 0;
    for (const char* at = sample.data();
         (at = records::FindFoldedText(at, size_t(sample.data() + sample.size() - at), text)); ++at)
      ++count;
    if (count < fewest || (count == fewest && text.size() > rarest.size())) {
      rarest = text;
      fewest = count;
    }
  }
  return rarest;
}

// Where the first match of a filter lies in a stretch of whole lines.
class Matcher {
 public:
  // `sample`: the text's first bytes, which tell what a match needs that is rare.
  Matcher(const Filter& filter, std::string_view sample)
      : text_(filter.text),
        field_(filter.field),
        layout_(filter.layout),
        byBytes_(field_ != Filter::Field::kAnywhere || (!filter.regex && filter.matchCase)),
        folded_(!byBytes_ && !filter.regex && records::FoldsInAsciiAlone(filter.text)),
        lower_(folded_ ? records::FoldedCase(filter.text) : std::string()) {
    if (byBytes_ || folded_) return;
    expression_ = std::make_unique<RE2>(PatternOf(filter), OptionsOf(filter));
    if (!expression_->ok()) {
      throw records::FileAccessError::Detailed(records::code::kInvalidData,
                                               "the regular expression " + filter.text +
                                                   " is wrong: " + ProblemOf(*expression_, filter));
    }
    alsoNeeded_ = NeededTexts(PatternOf(filter), OptionsOf(filter));
    required_ = RarestIn(alsoNeeded_, sample);
    std::erase(alsoNeeded_, required_);
  }
  // A copy for a thread of its own: its expression compiled again, so that the automaton's
  // cache, which RE2 guards with a lock, is that thread's alone.
  Matcher(const Matcher& other)
      : text_(other.text_),
        field_(other.field_),
        layout_(other.layout_),
        byBytes_(other.byBytes_),
        folded_(other.folded_),
        lower_(other.lower_),
        expression_(other.expression_ ? std::make_unique<RE2>(other.expression_->pattern(),
                                                              other.expression_->options())
                                      : nullptr),
        required_(other.required_),
        alsoNeeded_(other.alsoNeeded_) {}
  Matcher& operator=(const Matcher&) = delete;

  // Whether it looks for a text anywhere in a line, found the same in any part of it: a line too
  // long for a find to hold is looked through in every stretch it crosses. The text's length.
  bool findsAsText() const { return folded_ || (byBytes_ && field_ == Filter::Field::kAnywhere); }
  size_t textSize() const { return text_.size(); }

  // The offset of the first match at or after `from` in `text`; npos where none is.
  size_t next(std::string_view text, size_t from) const {
    if (from > text.size()) return std::string_view::npos;
    if (folded_) {
      const char* at = records::FindFoldedText(text.data() + from, text.size() - from, lower_);
      return at ? size_t(at - text.data()) : std::string_view::npos;
    }
    if (!byBytes_) return nextOfExpression(text, from);
    for (;;) {
      const char* at = records::FindText(text.data() + from, text.size() - from, text_);
      if (!at) return std::string_view::npos;
      const size_t found = size_t(at - text.data());
      if (field_ == Filter::Field::kAnywhere || holdsInField(text, found)) return found;
      const size_t end = text.find('\n', found);
      if (end == std::string_view::npos) return std::string_view::npos;
      from = end + 1;
    }
  }

 private:
  // An expression that needs a text is tried only on the lines that hold it, found as a text is:
  // the scan runs at a text's speed, not the automaton's.
  size_t nextOfExpression(std::string_view text, size_t from) const {
    if (required_.empty()) return matchIn(text, from, text.size());
    // Where the text needed stands on many lines, trying each costs more than the automaton's
    // scan of them all: after a run of lines tried in vain, close together, the rest goes to it.
    constexpr int kTriedInVain = 16;
    constexpr size_t kCloseTogether = 16 * 1024;
    size_t runBegan = from;
    for (int tried = 1; from < text.size(); ++tried) {
      if (tried % kTriedInVain == 0) {
        if (from - runBegan < kCloseTogether) return matchIn(text, from, text.size());
        runBegan = from;
      }
      const char* at = records::FindFoldedText(text.data() + from, text.size() - from, required_);
      if (!at) return std::string_view::npos;
      const size_t hit = size_t(at - text.data());
      const size_t before = hit == from ? std::string_view::npos : text.rfind('\n', hit - 1);
      const size_t start = before == std::string_view::npos || before < from ? from : before + 1;
      const size_t end = std::min(text.find('\n', hit), text.size());
      if (holdsAllNeeded(text.substr(start, end - start)) && matchesIn(text, start, end))
        return start;
      from = end + 1;
    }
    return std::string_view::npos;
  }
  // Whether a line holds the other texts a match needs: most lines that hold the rarest and are
  // no match are told so without the automaton.
  bool holdsAllNeeded(std::string_view line) const {
    return std::all_of(alsoNeeded_.begin(), alsoNeeded_.end(), [&](const std::string& needed) {
      return records::FindFoldedText(line.data(), line.size(), needed) != nullptr;
    });
  }
  // Whether `text` from `from` to `to` holds a match, the bytes about them its context: where it
  // starts is not sought.
  bool matchesIn(std::string_view text, size_t from, size_t to) const {
    return expression_->Match(re2::StringPiece(text.data(), text.size()), from, to, RE2::UNANCHORED,
                              nullptr, 0);
  }
  // The first match in `text` from `from` to `to`, the bytes about them its context.
  size_t matchIn(std::string_view text, size_t from, size_t to) const {
    re2::StringPiece match;
    if (!expression_->Match(re2::StringPiece(text.data(), text.size()), from, to, RE2::UNANCHORED,
                            &match, 1))
      return std::string_view::npos;
    return size_t(match.data() - text.data());
  }

  // True when the line of `text` that holds byte `at` has the text as its key or date.
  bool holdsInField(std::string_view text, size_t at) const {
    const size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    std::string_view line = text.substr(start, text.find('\n', at) - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string scratch;
    const std::string_view field = field_ == Filter::Field::kKey
                                       ? records::RecordKey(line, layout_, scratch)
                                       : records::RecordDate(line, layout_, scratch);
    return field == text_;
  }

  const std::string text_;
  const Filter::Field field_;
  const RecordLayout layout_;
  const bool byBytes_;
  // A text of ASCII whose letters no other character folds to, matched in either case byte by
  // byte: its matches are Unicode's simple folding's.
  const bool folded_;
  const std::string lower_;
  std::unique_ptr<RE2> expression_;
  // What every line the expression matches holds, in lower case, the rarest first; empty: none
  // known.
  std::string required_;
  std::vector<std::string> alsoNeeded_;
};

// A line found in a stretch: the line feeds before it in the stretch, and where its bytes stand
// among those of the lines found.
struct Found {
  int64_t breaksBefore = 0;
  int64_t offset = 0;  // where the line begins in the file's text
  size_t textAt = 0;
  size_t textSize = 0;
  bool cut = false;
};
// The lines found in a stretch, their bytes one after another: one buffer a stretch, not one a
// line, is taken and given back, by threads apart.
struct FoundLines {
  std::vector<Found> lines;
  std::string texts;
  std::string_view textOf(const Found& line) const {
    return {texts.data() + line.textAt, line.textSize};
  }
  void clear() {
    lines.clear();
    texts.clear();
  }
};

// The lines of `text`, which begins where a line does (at byte `at` of the file's text), that
// `matcher` matches, each with the line feeds before it in `text`. A line that goes past the
// text's end (cut at LongestFoundLine, or the stretch's last) is taken as far as it stands.
void MatchLines(std::string_view text, int64_t textAt, const Matcher& matcher, bool lastLineCut,
                FoundLines& found) {
  int64_t breaks = 0;
  size_t counted = 0;
  for (size_t at = matcher.next(text, 0); at != std::string_view::npos;) {
    const size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    size_t end = text.find('\n', at);
    const bool cut = end == std::string_view::npos && lastLineCut;
    if (end == std::string_view::npos) end = text.size();
    // An empty text matches every line, the empty last one past a final break none.
    if (start == text.size()) break;
    breaks += int64_t(records::CountLineFeeds(text.data() + counted, start - counted));
    counted = start;
    found.lines.push_back({breaks, textAt + int64_t(start), found.texts.size(), end - start, cut});
    found.texts.append(text.substr(start, end - start));
    at = end >= text.size() ? std::string_view::npos : matcher.next(text, end + 1);
  }
}

// What one stretch of a plain file holds: its line feeds, and the lines that begin in it that
// matched; or the failure met reading it.
struct StretchResult {
  int64_t breaks = 0;
  int64_t lastBreak = -1;  // where its last line feed stands in the file, if it has one
  FoundLines found;
  // The line it begins in, begun before it, holds the text sought in the stretch's part of it.
  bool hitInLineBefore = false;
  std::exception_ptr failure;
};

// Looks through the stretch of `file` from `start`, `end` its end or the file's: its line feeds
// counted, its lines matched, the last read on past the stretch to its end (at most
// LongestFoundLine of it).
StretchResult LookThrough(const PlainFile& file, int64_t start, int64_t end, int64_t size,
                          bool beginsALine, const Matcher& matcher, std::string& bytes) {
  StretchResult result;
  // The byte before the stretch tells whether a line begins at its first; a text is read from as
  // many bytes before it, less one, so that it is found across the stretch's start.
  const int64_t before =
      beginsALine ? 0
                  : std::min<int64_t>(start, std::max<int64_t>(1, int64_t(matcher.textSize()) - 1));
  const int64_t from = start - before;
  file.readAt(from, size_t(end - from), bytes);
  const size_t own = size_t(before);
  result.breaks = int64_t(records::CountLineFeeds(bytes.data() + own, bytes.size() - own));
  if (const size_t last = bytes.rfind('\n'); last != std::string::npos && last >= own)
    result.lastBreak = from + int64_t(last);
  const size_t firstBreak = beginsALine ? std::string::npos : bytes.find('\n', own - 1);
  if (!beginsALine && matcher.findsAsText() && firstBreak != own - 1) {
    // The stretch begins inside a line begun before it, which may be longer than a find holds:
    // its part here is looked through too, from the line's start where that lies among the
    // bytes read before the stretch.
    const size_t lastBefore = own < 2 ? std::string::npos : bytes.rfind('\n', own - 2);
    const size_t lineStart = lastBefore == std::string::npos ? 0 : lastBefore + 1;
    const size_t lineEnd = firstBreak == std::string::npos ? bytes.size() : firstBreak;
    result.hitInLineBefore =
        matcher.next(std::string_view(bytes).substr(lineStart, lineEnd - lineStart), 0) !=
        std::string_view::npos;
  }
  const size_t first = beginsALine                       ? 0
                       : firstBreak == std::string::npos ? bytes.size()
                                                         : firstBreak + 1;
  if (first >= bytes.size()) return result;
  // The last line that begins in the stretch is read on to its end.
  const size_t lastBreak = bytes.rfind('\n');
  const size_t lastStart = lastBreak == std::string::npos ? 0 : lastBreak + 1;
  bool cut = false;
  if (lastStart < bytes.size() && end < size) {
    // Read on into the same bytes, a little first: most lines end soon after.
    size_t piece = 4096;
    for (int64_t at = end; at < size; piece = std::min(2 * piece, kPieceMost)) {
      const size_t longest = LongestFoundLine - (bytes.size() - std::max(lastStart, first));
      if (longest == 0) {
        // A line of exactly the bound ends at the byte after it.
        std::string next;
        file.readOnto(at, 1, next);
        cut = next != "\n" && !next.empty();
        break;
      }
      const size_t had = bytes.size();
      file.readOnto(at, std::min(piece, longest), bytes);
      const size_t lineEnd = bytes.find('\n', had);
      if (lineEnd != std::string::npos) {
        bytes.resize(lineEnd);
        break;
      }
      if (bytes.size() == had) break;
      at += int64_t(bytes.size() - had);
    }
  }
  MatchLines(std::string_view(bytes).substr(first), from + int64_t(first), matcher, cut,
             result.found);
  // The line feed that ends a line begun before the stretch is before every line found in it.
  const int64_t lead = first > own ? 1 : 0;
  for (Found& line : result.found.lines) line.breaksBefore += lead;
  return result;
}

// Hands on the line that starts at `place`, longer than a find holds, which a stretch it crosses
// found holding the text past its first bytes: its first LongestFoundLine bytes, told as cut.
int64_t HandOnLongLine(const PlainFile& file, LinePlace place,
                       const std::function<void(const FoundLine&)>& found) {
  std::string text;
  file.readAt(place.at, LongestFoundLine, text);
  const size_t lineEnd = text.find('\n');
  if (lineEnd != std::string::npos) text.resize(lineEnd);
  found({place.lines + 1, place.at, text, lineEnd == std::string::npos});
  return 1;
}

// Hands on the lines found in a stretch or a block, numbered after the `breaks` before them.
int64_t HandOn(const FoundLines& lines, int64_t breaks,
               const std::function<void(const FoundLine&)>& found) {
  for (const Found& line : lines.lines)
    found({breaks + line.breaksBefore + 1, line.offset, lines.textOf(line), line.cut});
  return int64_t(lines.lines.size());
}

// The stretches of a plain file looked through on `threads` threads, handed on in order. A thread
// takes the next stretch while fewer than kStretchesAhead a thread wait to be handed on; a wait
// wakes one thread, the one it is for.
class StretchesInTurn {
 public:
  StretchesInTurn(const PlainFile& file, int64_t size, LinePlace from, const Matcher& matcher)
      : file_(file),
        size_(size),
        from_(from),
        matcher_(matcher),
        count_(size_t((std::max<int64_t>(0, size - from.at) + kStretch - 1) / kStretch)) {}

  FindEnd run(size_t threads, const std::atomic<bool>& stop,
              const std::function<void(const FoundLine&)>& found,
              const std::function<void(int64_t bytes)>& progress) {
    window_ = threads * kStretchesAhead;
    slots_ = std::make_unique<Slot[]>(window_);
    std::vector<std::thread> lookers;
    // Every thread is joined before what it uses goes, whatever ends the find.
    struct Joined {
      StretchesInTurn& turn;
      std::vector<std::thread>& lookers;
      ~Joined() {
        turn.quit();
        for (std::thread& looker : lookers) looker.join();
      }
    } joined{*this, lookers};
    // The thread handing on keeps a core of its own where there are several: woken for every
    // stretch, it would otherwise put a looker off its core each time (a find of 10 GB on 15
    // cores took 0.17 s so, 0.11 s with 14 lookers).
    const size_t lookerCount = threads > 2 ? threads - 1 : threads;
    for (size_t i = 0; i < std::min(lookerCount, count_); ++i)
      lookers.emplace_back([this] { look(); });
    FindEnd end{0, from_};
    int64_t handedOn = -1;  // where the last line handed on starts
    for (size_t stretch = 0; stretch < count_; ++stretch) {
      if (stop.load(std::memory_order_relaxed)) throw Stopped();
      const StretchResult result = take(stretch);
      if (result.failure) std::rethrow_exception(result.failure);
      // A line begun before the stretch, found only past the bytes a find holds of it.
      if (result.hitInLineBefore && handedOn != end.next.at) {
        end.matched += HandOnLongLine(file_, end.next, found);
        handedOn = end.next.at;
      }
      end.matched += HandOn(result.found, end.next.lines, found);
      if (!result.found.lines.empty()) handedOn = result.found.lines.back().offset;
      end.next.lines += result.breaks;
      if (result.lastBreak >= 0) end.next.at = result.lastBreak + 1;
      if (progress) progress(std::min(size_, from_.at + int64_t(stretch + 1) * kStretch));
    }
    return end;
  }

 private:
  // A stretch's result, once it is there.
  struct Slot {
    bool filled = false;
    StretchResult result;
  };

  void look() {
    std::string bytes;
    const Matcher matcher = matcher_;
    for (;;) {
      size_t stretch = 0;
      {
        std::unique_lock lock(mutex_);
        ++waitingForRoom_;
        room_.wait(lock, [&] { return quit_ || next_ >= count_ || next_ < handed_ + window_; });
        --waitingForRoom_;
        if (quit_ || next_ >= count_) return;
        stretch = next_++;
      }
      StretchResult result;
      try {
        const int64_t start = from_.at + int64_t(stretch) * kStretch;
        result = LookThrough(file_, start, std::min(size_, start + kStretch), size_,
                             start == from_.at, matcher, bytes);
      } catch (...) {
        result.failure = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      slots_[stretch % window_].result = std::move(result);
      slots_[stretch % window_].filled = true;
      // Only the thread handing on waits for a stretch, and only for the one next in turn.
      if (stretch == handed_) filled_.notify_one();
    }
  }

  StretchResult take(size_t stretch) {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[stretch % window_];
    filled_.wait(lock, [&] { return slot.filled; });
    StretchResult result = std::move(slot.result);
    slot.filled = false;
    handed_ = stretch + 1;
    if (waitingForRoom_ > 0) room_.notify_one();
    return result;
  }

  void quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    room_.notify_all();
  }

  const PlainFile& file_;
  const int64_t size_;
  const LinePlace from_;
  const Matcher& matcher_;
  const size_t count_;
  size_t window_ = 1;
  std::mutex mutex_;                // over all that follows
  std::condition_variable room_;    // a slot freed, for a thread to look through the next stretch
  std::condition_variable filled_;  // the stretch next in turn looked through
  std::unique_ptr<Slot[]> slots_;
  size_t next_ = 0;
  size_t handed_ = 0;
  size_t waitingForRoom_ = 0;
  bool quit_ = false;
};

FindEnd FindInPlainFile(const PlainFile& plain, const Matcher& matcher, size_t threads,
                        LinePlace from, const std::atomic<bool>& stop,
                        const std::function<void(const FoundLine&)>& found,
                        const std::function<void(int64_t bytes)>& progress) {
  StretchesInTurn stretches(plain, plain.size(), from, matcher);
  return stretches.run(threads, stop, found, progress);
}

// A compressed file's text, read through once: its whole lines matched a block at a time, a line
// that goes on carried into the next (at most LongestFoundLine of it).
FindEnd FindInText(records::BlockSource& source, const Matcher& matcher, LinePlace from,
                   const std::atomic<bool>& stop,
                   const std::function<void(const FoundLine&)>& found,
                   const std::function<void(int64_t bytes)>& progress) {
  int64_t breaks = from.lines, matched = 0, looked = from.at;
  std::string carried;
  int64_t carriedAt = from.at;  // where the bytes carried begin in the text
  int64_t lastBreak = -1;
  bool cut = false;  // the line carried was cut, its rest passed over up to its end
  FoundLines lines;
  const auto match = [&](std::string_view text, bool lastLineCut) {
    lines.clear();
    MatchLines(text, carriedAt, matcher, lastLineCut, lines);
    matched += HandOn(lines, breaks, found);
    breaks += int64_t(records::CountLineFeeds(text.data(), text.size()));
  };
  records::BlockSource::Block block;
  while (source.next(block)) {
    if (stop.load(std::memory_order_relaxed)) throw Stopped();
    std::string_view bytes(block.data + block.begin, block.size - block.begin);
    int64_t bytesAt = looked;
    looked += int64_t(bytes.size());
    if (cut) {
      const size_t end = bytes.find('\n');
      if (end == std::string_view::npos) continue;
      bytes.remove_prefix(end + 1);
      bytesAt += int64_t(end + 1);
      carriedAt = bytesAt;
      lastBreak = bytesAt - 1;
      ++breaks;
      cut = false;
    }
    const size_t rest = bytes.rfind('\n');
    if (rest != std::string_view::npos) {
      carried.append(bytes.substr(0, rest + 1));
      match(carried, false);
      carried.assign(bytes.substr(rest + 1));
      carriedAt = bytesAt + int64_t(rest + 1);
      lastBreak = bytesAt + int64_t(rest);
    } else {
      carried.append(bytes);
    }
    if (carried.size() >= LongestFoundLine) {
      carried.resize(LongestFoundLine);
      match(carried, true);
      carried.clear();
      cut = true;
    }
    if (progress) progress(looked);
  }
  if (!carried.empty()) match(carried, false);
  return {matched, {lastBreak >= 0 ? lastBreak + 1 : from.at, breaks}};
}

}  // namespace

std::string LineAt(const std::string& file, int64_t offset, size_t longest) {
  std::string line;
  PlainFile(file).readAt(offset, longest, line);
  line.resize(std::min(line.find('\n'), line.size()));
  return line;
}

std::string KeyOfLine(std::string_view line, const RecordLayout& layout) {
  std::string scratch;
  return std::string(records::RecordKey(line, layout, scratch));
}

std::string DateOfLine(std::string_view line, const RecordLayout& layout) {
  std::string scratch;
  return std::string(records::RecordDate(line, layout, scratch));
}

std::string FilterProblem(const Filter& filter) {
  if (!filter.regex) return {};
  const RE2 expression(PatternOf(filter), OptionsOf(filter));
  return expression.ok() ? std::string() : ProblemOf(expression, filter);
}

FindEnd FindLines(const std::string& file, const Filter& filter, const std::atomic<bool>& stop,
                  const std::function<void(const FoundLine& line)>& found,
                  const std::function<void(int64_t bytes)>& progress, size_t threads,
                  LinePlace from) {
  records::BlockSource source(kTextBlock);
  source.name(file);
  source.openRead({.bytesOnly = true});
  if (source.isPlainRegularFile()) {
    source.close();
    // The file sampled is the one looked through.
    const PlainFile plain(file);
    std::string sample;
    plain.readAt(from.at, kSampleBytes, sample);
    const Matcher matcher(filter, sample);
    return FindInPlainFile(plain, matcher, threads == 0 ? UsableProcessors() : threads, from, stop,
                           found, progress);
  }
  const Matcher matcher(filter, {});
  try {
    if (from.at > 0) source.passOver(from.at, [](std::string_view) {});
    const FindEnd end = FindInText(source, matcher, from, stop, found, progress);
    source.close();
    return end;
  } catch (...) {
    source.closeAfterFailure();
    throw;
  }
}

std::optional<int64_t> FirstLineFound(const std::string& file, const Filter& filter,
                                      const std::atomic<bool>& stop, LinePlace from) {
  std::atomic<bool> done = false;
  std::optional<int64_t> first;
  try {
    FindLines(
        file, filter, done,
        [&](const FoundLine& line) {
          if (!first) first = line.number;
          done = true;
        },
        [&](int64_t) { done = done || stop; }, 0, from);
  } catch (const Stopped&) {
    // Ended by the first line found, or by the stop asked.
  }
  if (stop) throw Stopped();
  return first;
}

}  // namespace logsifter::engine
