/*
 * Serves one file to a view by joining a line index, a list of filtered rows, a set of marks and
 * the rules of the view. Lines are read through the index and turned into the view's own type; a
 * filter, or a listing of the marks, fills the one list of rows that the view then reads by
 * position. Long work takes a stop flag from the caller, and a find or filter broken off by it
 * ends quietly instead of throwing. A filter remembers where its find ended, so that a grown file
 * is searched only from there on. Only the date starts are guarded by a lock.
 */
#include "main/viewed_file.h"

#include <mutex>

#include "engine/date_starts.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/line_filter.h"
#include "engine/line_index.h"
#include "main/filtered_lines.h"
#include "main/line_marks.h"
#include "main/view_state.h"

namespace logsifter {

namespace {

// Order and count are kept, so the view can number the lines by position from the first one it
// asked for.
std::vector<toolkit::ViewLine> ViewLines(const std::vector<engine::ShownLine>& shown) {
  std::vector<toolkit::ViewLine> lines;
  lines.reserve(shown.size());
  for (const engine::ShownLine& line : shown) lines.push_back({line.text, line.cut});
  return lines;
}

// Any field other than the key and the date falls to the default and is looked for anywhere in the
// line.
engine::Filter::Field FieldOf(toolkit::FilterField field) {
  switch (field) {
    case toolkit::FilterField::kKey:
      return engine::Filter::Field::kKey;
    case toolkit::FilterField::kDate:
      return engine::Filter::Field::kDate;
    default:
      return engine::Filter::Field::kAnywhere;
  }
}

class IndexedFile : public toolkit::ViewedFile {
 public:
  // Members are initialised in the order they are declared, so index_ has to stay declared before
  // filtered_, which asks it whether the file is plain.
  explicit IndexedFile(const std::string& file)
      : file_(file), index_(file), filtered_(file, index_.plainFile()) {}

  std::string name() const override { return file_; }
  // The reference points into this object and is good only as long as it lives.
  toolkit::ViewRules& rules() override { return rules_; }
  void index(const std::atomic<bool>& stop,
             const std::function<void(int64_t lines, int64_t bytes)>& progress) override {
    index_.extend(stop, progress);
  }
  int64_t linesIndexed() const override { return index_.lines(); }
  bool indexComplete() const override { return index_.complete(); }
  int64_t bytesIndexed() const override { return index_.bytes(); }
  // Asked of the file by its path, not of the index, so it can run ahead of bytesIndexed() while
  // the file grows.
  int64_t size() const override { return engine::EntrySize(file_); }
  bool readsAnyLineAtOnce() const override { return index_.plainFile(); }
  std::vector<toolkit::ViewLine> lines(int64_t from, int32_t count) override {
    return ViewLines(index_.read(from, count));
  }
  std::vector<toolkit::ViewLine> lastLines(int32_t count) override {
    return ViewLines(index_.lastLines(count));
  }
  // An empty result means either that no line holds the text or that the find was stopped; the
  // caller tells them apart by its own flag. Other exceptions pass through.
  std::optional<int64_t> find(const std::string& text, bool matchCase, int64_t from, bool forwards,
                              const std::atomic<bool>& stop,
                              const std::function<void(int64_t lines)>& progress) override {
    try {
      // Only a forward find in a plain file goes to every core, and it reports no progress; a
      // backward one, or one in another kind of file, goes through the index.
      if (forwards && index_.plainFile()) return findOnEveryCore(text, matchCase, from, stop);
      return index_.find({text, matchCase}, from, forwards, stop, progress);
    } catch (const engine::Stopped&) {
      // The view asked for the stop, and says so.
      return std::nullopt;
    }
  }
  void filter(const std::string& text, bool regex, bool matchCase, toolkit::FilterField field,
              const std::atomic<bool>& stop,
              const std::function<void(int64_t bytes)>& progress) override {
    filterAsked_ = engine::Filter{text, regex, matchCase, FieldOf(field)};
    // Put back to the start before findOn, which would otherwise go on from where the former
    // filter's find ended.
    filteredTo_ = {};
    findOn(stop, progress);
  }
  void filterOn(const std::atomic<bool>& stop,
                const std::function<void(int64_t bytes)>& progress) override {
    // Nothing is asked before the first filter, nor after a stopped one, since findOn then forgets
    // it.
    if (!filterAsked_) return;
    // A file cut below where the find ended is another: found anew.
    if (engine::EntrySize(file_) < filteredTo_.at) {
      // The rows and the place go together: rows kept from the former contents would stand among
      // those of the new.
      filtered_.clear();
      filteredTo_ = {};
    }
    findOn(stop, progress);
  }
  std::string keyOf(const std::string& line) const override { return engine::KeyOfLine(line); }
  std::string dateOf(const std::string& line) const override { return engine::DateOfLine(line); }
  std::optional<int64_t> firstLineOfDate(const std::string& date,
                                         const std::atomic<bool>& stop) override {
    try {
      // Given no place to start from, so the whole file is searched, whatever part of it is
      // indexed.
      return engine::FirstLineFound(file_, {.text = date, .field = engine::Filter::Field::kDate},
                                    stop);
    } catch (const engine::Stopped&) {
      // The view asked for the stop, and says so.
      return std::nullopt;
    }
  }
  void clearFiltered() override { filtered_.clear(); }
  int64_t filteredCount() const override { return filtered_.count(); }
  toolkit::FilteredRow filteredRow(int64_t row) const override { return filtered_.row(row); }
  int64_t filteredNumber(int64_t row) const override { return filtered_.number(row); }
  bool toggleMark(int64_t line) override { return marks_.toggle(line); }
  bool marked(int64_t line) const override { return marks_.marked(line); }
  std::optional<int64_t> nextMark(int64_t from, bool forwards) const override {
    return marks_.next(from, forwards);
  }
  // Fills the same list a filter does, replacing its rows. Each mark is read by itself, no further
  // than a row's bytes, and one whose line the index cannot give is left out.
  void listMarks() override {
    filtered_.clear();
    for (const int64_t line : marks_.all()) {
      const std::vector<engine::ShownLine> shown = index_.read(line, 1, FilteredLines::kRowBytes);
      if (!shown.empty()) filtered_.addKept(line, {shown.front().text, shown.front().cut});
    }
  }
  Copied copiedText(std::optional<std::pair<int64_t, int64_t>> selected, int64_t current) override {
    const LineMarks::Copied asked = marks_.toCopy(selected, current);
    Copied copied;
    copied.cut = asked.cut;
    std::vector<std::string> texts;
    size_t bytes = 0;
    // A run of lines one after another is read in one go; each line whole, as far as the bytes a
    // copy takes.
    for (size_t i = 0; i < asked.lines.size() && bytes < kMostCopiedBytes;) {
      size_t run = 1;
      while (i + run < asked.lines.size() && asked.lines[i + run] == asked.lines[i] + int64_t(run))
        ++run;
      index_.read(asked.lines[i], int64_t(run), kMostCopiedBytes - bytes,
                  [&](const engine::ShownLine& line) {
                    // With the limit reached, the subtraction below would wrap round to a huge
                    // size and let the line in whole.
                    if (bytes >= kMostCopiedBytes) return;
                    // Room kept for the line's end.
                    const size_t taken = std::min(line.text.size(), kMostCopiedBytes - bytes - 1);
                    texts.emplace_back(line.text, 0, taken);
                    // With 10 bytes left, a line of 25 gives 9 and its end takes the tenth, so the
                    // total meets the limit exactly and never passes it.
                    bytes += taken + 1;
                    if (line.cut || taken < line.text.size()) copied.cut = true;
                  });
      i += run;
    }
    // Reaching the limit is no cut in itself: it is one only when lines asked for were left out.
    if (bytes >= kMostCopiedBytes && texts.size() < asked.lines.size()) copied.cut = true;
    copied.lines = int64_t(texts.size());
    copied.text = LineMarks::CopiedText(texts);
    return copied;
  }
  // An empty line comes back when the index has none to give at that number.
  toolkit::ViewLine wholeLine(int64_t line, size_t bound) override {
    const std::vector<engine::ShownLine> shown = index_.read(line, 1, bound);
    if (shown.empty()) return {};
    return {shown.front().text, shown.front().cut};
  }
  void keep() override { index_.keep(); }
  void findDateStarts(const std::atomic<bool>& stop) override {
    // Sought again only once the file has gained a step of lines: a followed file grows a line at
    // a time.
    const int64_t steps = index_.lines() / engine::LineIndex::IndexStep;
    {
      const std::lock_guard lock(datesMutex_);
      if (datesFound_ && steps == datesAtSteps_) return;
    }
    // Gathered without the lock, so that dateStarts() need not wait for the search.
    std::vector<std::pair<int64_t, std::string>> starts;
    for (engine::DateStart& start : engine::DateStartsOf(index_, stop))
      starts.emplace_back(start.line, std::move(start.date));
    // A stopped search may have found only part of the dates; the earlier list stays, and the next
    // call searches again.
    if (stop) return;
    const std::lock_guard lock(datesMutex_);
    dates_ = std::move(starts);
    datesAtSteps_ = steps;
    datesFound_ = true;
  }
  // Returns a copy made under the lock, as the list may be replaced on another thread as soon as
  // the lock is released.
  std::vector<std::pair<int64_t, std::string>> dateStarts() const override {
    const std::lock_guard lock(datesMutex_);
    return dates_;
  }

 private:
  // The first line from `from` on that holds `text`, looked for as the filtered view looks, on
  // every core: the first line found ends it.
  std::optional<int64_t> findOnEveryCore(const std::string& text, bool matchCase, int64_t from,
                                         const std::atomic<bool>& stop) {
    // Lines count from 1, so a start of 0 or less means the first line.
    from = std::max<int64_t>(from, 1);
    const std::optional<int64_t> start = text.empty() ? std::nullopt : index_.startOfLine(from);
    if (!start) return std::nullopt;
    return engine::FirstLineFound(file_, {.text = text, .matchCase = matchCase}, stop,
                                  {.at = *start, .lines = from - 1});
  }
  // On from where the last find ended, its last line found again whole.
  void findOn(const std::atomic<bool>& stop, const std::function<void(int64_t bytes)>& progress) {
    // Rows past that place go first, since the find gives them again and they would be listed
    // twice.
    filtered_.dropAfter(filteredTo_.lines);
    try {
      // The place is replaced only when the find returns. A stop leaves the old place beside newly
      // added rows, which is why the filter is then forgotten rather than gone on with.
      filteredTo_ = engine::FindLines(
                        file_, *filterAsked_, stop,
                        [this](const engine::FoundLine& line) { filtered_.add(line); }, progress, 0,
                        filteredTo_)
                        .next;
    } catch (const engine::Stopped&) {
      // The view asked for the stop: what was found stays listed, found anew by the next.
      filterAsked_.reset();
    }
  }

  const std::string file_;
  engine::LineIndex index_;
  FilteredLines filtered_;
  LineMarks marks_;
  ViewState rules_;
  mutable std::mutex datesMutex_;  // over the date starts, found on the indexer's thread
  std::vector<std::pair<int64_t, std::string>> dates_;
  // The whole index steps the file had when dates_ was found, counted before the search so that
  // lines gained during it are not taken as searched.
  int64_t datesAtSteps_ = 0;
  // Needed because a file shorter than one step counts 0 steps, the value datesAtSteps_ starts
  // with, and would otherwise never be searched.
  bool datesFound_ = false;
  // The filter the list was made by, and where its find ended.
  std::optional<engine::Filter> filterAsked_;
  engine::LinePlace filteredTo_;
};

}  // namespace

// Each call makes an object of its own, so two views of one file have separate marks and filters.
std::unique_ptr<toolkit::ViewedFile> ViewOf(const std::string& file) {
  return std::make_unique<IndexedFile>(file);
}

}  // namespace logsifter
