#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace logsifter::toolkit {

// A line as a view shows it: its first bytes, and whether it goes on past them.
struct ViewLine {
  std::string text;
  bool cut = false;
};

// A row of the filtered view: a line's number and what the row shows of it.
struct FilteredRow {
  int64_t number = 0;
  ViewLine line;
};

// What of a line a filter looks at: all of it, its ID key or its record date.
enum class FilterField { kAnywhere, kKey, kDate };

// Where a view stands when one of its rules is asked: its first line, how many lines it shows,
// and the line a find or Go to line marked.
struct ViewPlace {
  int64_t top = 1;
  int64_t visible = 1;
  std::optional<int64_t> marked;
};

// What a view decides and says, apart from how it draws: where a find starts, when the file is
// indexed on, whether it follows the end, and its status bar's texts. The view tells it what
// happened, on the window's thread; work on the view's threads is told once it is back there.
class ViewRules {
 public:
  virtual ~ViewRules() = default;
  virtual std::string status() const = 0;
  virtual bool following() const = 0;
  // The line a key, a date, a mark or a copy is taken from: the one marked while it shows, else
  // the first shown.
  virtual int64_t currentLine(const ViewPlace& place) const = 0;

  // The index: begun with the file at `size`, gone on to `lines`, ended (`failure` when it
  // failed); whether a file told written to (`written`) or at `size` now is indexed on.
  virtual void indexingBegun(int64_t size) = 0;
  virtual void indexedSoFar(int64_t lines, int64_t bytes) = 0;
  virtual void indexEnded(int64_t lines, bool complete, const std::string& failure) = 0;
  virtual bool indexing() const = 0;
  virtual bool indexesOn(bool written, int64_t size) const = 0;

  // The user scrolled, to the end or away from it; a line was gone to.
  virtual void scrolled(bool atEnd) = 0;
  virtual void wentTo() = 0;
  // The line a Go to line's answer names, or none, said so.
  virtual std::optional<int64_t> lineGiven(const std::string& answer) = 0;

  // A find: where it starts, and where it goes on past an end of the file (none when it began
  // there). Each find is numbered: the end of one stopped or replaced is dropped (false).
  virtual int64_t findStart(const ViewPlace& place, bool forwards) const = 0;
  virtual std::optional<int64_t> findWrapsTo(int64_t start, bool forwards) const = 0;
  virtual int findBegun(const std::string& text) = 0;
  virtual int dateFindBegun(const std::string& date) = 0;
  virtual void findLooked(int64_t lines) = 0;
  virtual bool findEnded(int run, std::optional<int64_t> line, const std::string& failure,
                         bool wrapped, bool forwards) = 0;
  virtual bool dateFindEnded(int run, std::optional<int64_t> line, const std::string& failure) = 0;
  virtual bool finding() const = 0;
  // Stopped by the user: true when one was running.
  virtual bool findStopped() = 0;

  // The filtered view: begun (following the file when `follows`), rows so far, stopped, ended;
  // the marked lines listed.
  virtual void listingBegun(const std::string& text, bool follows) = 0;
  virtual void listingResumed() = 0;
  virtual void listedSoFar(int64_t rows, int64_t bytes, int64_t size) = 0;
  virtual bool listingStopped(int64_t rows) = 0;
  virtual bool listingEnded(int64_t rows, const std::string& failure) = 0;
  virtual void marksListed(int64_t rows, const std::string& failure) = 0;
  virtual bool listing() const = 0;
  virtual bool listFollows() const = 0;

  // Marks, copies and a line read whole.
  virtual void markToggled(int64_t line, bool marked) = 0;
  virtual void wentToMark(std::optional<int64_t> line) = 0;
  virtual void copied(int64_t lines, bool cut) = 0;
  // The find's hit in `line` lies past the part of it shown: at `character` (from 1) where it was
  // found in the line read whole.
  virtual void hitPastShown(int64_t line, std::optional<int64_t> character) = 0;
  virtual void failed(const std::string& what, const std::string& failure) = 0;
};

// A file as a view of it shows it, given by the front end: its lines by number, an index of them
// built on the view's own thread, and a find. A failure raises a std::exception, whose text the
// view shows.
class ViewedFile {
 public:
  // The most lines a copy takes: a copy of a file of billions of lines asks the clipboard for a
  // bounded text.
  static constexpr int64_t kMostCopied = 100000;
  // And the most bytes: lines copied whole up to it, however long each is.
  static constexpr size_t kMostCopiedBytes = size_t(64) << 20;

  virtual ~ViewedFile() = default;
  virtual std::string name() const = 0;
  // The view's rules and texts, kept with its file.
  virtual ViewRules& rules() = 0;

  // Indexes on to the file's end as it stands now, telling `progress` the lines and bytes
  // indexed; returns early once `stop` turns true. On one thread at a time.
  virtual void index(const std::atomic<bool>& stop,
                     const std::function<void(int64_t lines, int64_t bytes)>& progress) = 0;
  // On any thread, meanwhile: the lines indexed, whether they reach the file's end as it stood,
  // and the file's size now (its text's bytes indexed, for a compressed file's share).
  virtual int64_t linesIndexed() const = 0;
  virtual bool indexComplete() const = 0;
  virtual int64_t bytesIndexed() const = 0;
  virtual int64_t size() const = 0;
  // True when a line is read from the nearest step indexed at once (a plain file); a compressed
  // file is decompressed up to it, which the view does away from its thread.
  virtual bool readsAnyLineAtOnce() const = 0;
  // Up to `count` lines from line `from` (from 1) on; the file's last lines, before any index.
  virtual std::vector<ViewLine> lines(int64_t from, int32_t count) = 0;
  virtual std::vector<ViewLine> lastLines(int32_t count) = 0;
  // The number of the first line from `from` on (forwards), or the nearest before it, holding
  // `text`; none when no line does or once `stop` turns true. `progress` is told the lines
  // looked at.
  virtual std::optional<int64_t> find(const std::string& text, bool matchCase, int64_t from,
                                      bool forwards, const std::atomic<bool>& stop,
                                      const std::function<void(int64_t lines)>& progress) = 0;
  // The filtered view: every line that holds `text` (a regular expression when `regex`) listed as
  // it is found, after those listed (clearFiltered empties the list first); on a thread of the
  // view's, `progress` told the bytes looked
  // through. Returns early once `stop` turns true, the lines found so far listed. A wrong
  // expression raises, saying what is wrong.
  virtual void filter(const std::string& text, bool regex, bool matchCase, FilterField field,
                      const std::atomic<bool>& stop,
                      const std::function<void(int64_t bytes)>& progress) = 0;
  // The ID key and the record date of a line as the commands take them.
  virtual std::string keyOf(const std::string& line) const = 0;
  virtual std::string dateOf(const std::string& line) const = 0;
  // The first line whose record date is `date`; none when no line's is or once `stop` turns true.
  virtual std::optional<int64_t> firstLineOfDate(const std::string& date,
                                                 const std::atomic<bool>& stop) = 0;
  // On any thread, meanwhile: the lines listed so far; on the window's, one of them.
  // The filtered view goes on through what the file gained since the last filter ran (made anew
  // where the file is now shorter): its last line found again whole. Nothing when none ran.
  virtual void filterOn(const std::atomic<bool>& stop,
                        const std::function<void(int64_t bytes)>& progress) = 0;
  virtual void clearFiltered() = 0;
  virtual int64_t filteredCount() const = 0;
  virtual FilteredRow filteredRow(int64_t row) const = 0;
  // The number of the line a row lists, at once: the rows are in the lines' order.
  virtual int64_t filteredNumber(int64_t row) const = 0;
  // Marks: a line's mark given or taken away (true when it is marked now), whether it has one, the
  // nearest either way (round past the ends), and the filtered list made of the marked lines.
  virtual bool toggleMark(int64_t line) = 0;
  virtual bool marked(int64_t line) const = 0;
  virtual std::optional<int64_t> nextMark(int64_t from, bool forwards) const = 0;
  virtual void listMarks() = 0;
  // The text a copy takes, a line each: the lines `selected` (first and last, either way round),
  // else the marked ones, else `current`, each whole; `cut` when that was more than a copy takes
  // (kMostCopied lines, kMostCopiedBytes bytes), `lines` the lines it holds (the last in part).
  struct Copied {
    std::string text;
    int64_t lines = 0;
    bool cut = false;
  };
  virtual Copied copiedText(std::optional<std::pair<int64_t, int64_t>> selected,
                            int64_t current) = 0;
  // A line as far as `bound` bytes of it, for a pane of its own: one cut where the view shows it.
  virtual ViewLine wholeLine(int64_t line, size_t bound) = 0;
  // Keeps the index for the next view of the file.
  virtual void keep() = 0;
  // Where the record dates begin (a line and its date, in order), for the strip beside the lines:
  // found on the indexer's thread once the index reaches the end, early on a stop; read on the
  // window's. None for a compressed file.
  virtual void findDateStarts(const std::atomic<bool>& stop) = 0;
  virtual std::vector<std::pair<int64_t, std::string>> dateStarts() const = 0;
};

}  // namespace logsifter::toolkit
