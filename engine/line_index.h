#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/index_steps.h"
#include "engine/plain_file.h"

namespace logsifter::records {
class LineReader;
}  // namespace logsifter::records

namespace logsifter::engine {

// A line as a view shows it: at most its first `longest` bytes, and whether it goes on past them.
struct ShownLine {
  std::string text;
  bool cut = false;
};

// The most of a line a view shows: the rest of a line of megabytes costs nothing.
inline constexpr size_t ShownLineBytes = 64 * 1024;

// What a find looks for: plain bytes, with ASCII letters matched in either case unless
// `matchCase`.
struct Sought {
  std::string text;
  bool matchCase = true;
};

// The lines of one file by number, ending at their LFs as grep -n and sed count them (a 0x1A is a
// character of its line, a lone CR is not shown), through a sparse index: where
// every IndexStep-th line starts in the file's text (a compressed file's plain text). The index is
// built as far as the file goes, in steps that can stop and go on, and grows with the file; it is
// kept across runs in the cache of indexes ($XDG_CACHE_HOME/logsifter), never beside the file, and
// a kept index that does not fit the file as it stands is not used.
//
// One thread at a time extends an index; the others may read, find, count and keep it meanwhile.
class LineIndex {
 public:
  static constexpr int64_t IndexStep = IndexSteps::kStep;
  static constexpr int64_t PointSpacing = 64 * 1024 * 1024;

  // Takes the index kept for `file`, where it fits; `pointSpacing` for the tests. A file that is no
  // regular file (a pipe, a FIFO, a folder) is refused with code 5: its lines cannot be read again
  // where they stand.
  explicit LineIndex(std::string file, int64_t pointSpacing = PointSpacing);
  ~LineIndex();

  // Indexes on from where the index ends to the file's end as it stands now; `progress` is told
  // the lines and the bytes of text indexed every ProgressStep lines. A stop (`stop` turning true)
  // keeps what was indexed. A file that is no longer what was indexed (cut, replaced, or changed
  // before its end) is indexed again from its first line.
  void extend(const std::atomic<bool>& stop,
              const std::function<void(int64_t lines, int64_t bytes)>& progress = {});
  // The lines indexed so far, and whether they reach the file's end as it stood last.
  int64_t lines() const;
  bool complete() const;
  // The bytes of text indexed so far.
  int64_t bytes() const;
  // True for a plain file, read from any step where it stands; a compressed one is read from its
  // first byte up to a step.
  bool plainFile() const { return plainFile_; }

  // Up to `count` lines from line `from` (from 1) on, each at most `longest` bytes; fewer past the
  // file's end. Lines past those indexed are read on from the last step indexed.
  std::vector<ShownLine> read(int64_t from, int32_t count, size_t longest = ShownLineBytes);
  // The same, each line handed to `visit` as it is read: any number of lines in little memory.
  void read(int64_t from, int64_t count, size_t longest,
            const std::function<void(const ShownLine& line)>& visit);
  // The text of `count` lines from line `from` on, byte for byte as it stands, their breaks
  // included, handed to `visit` in pieces: lines of any length in little memory, fewer past the
  // file's end. Returns the lines copied.
  int64_t copyText(int64_t from, int64_t count, const std::function<void(std::string_view)>& visit);
  // The first line of every step indexed of a plain file, each at most `longest` bytes, with its
  // number: the file's lines looked at evenly spread, read where they start without passing over
  // any. None for a compressed file.
  std::vector<std::pair<int64_t, ShownLine>> stepHeads(size_t longest);
  // Where line `line` (from 1) starts in the text, found from the nearest start known; none past
  // the file's end.
  std::optional<int64_t> startOfLine(int64_t line);
  // The last `count` lines of a plain file as it stands, each at most `longest` bytes, before any
  // index is needed: for a view's End. A compressed file gives none.
  std::vector<ShownLine> lastLines(int32_t count, size_t longest = ShownLineBytes);

  // The number of the first line from `from` on (forwards) or before `from` (backwards, nearest
  // first) that holds `sought`, among the lines indexed; none when no such line is. `progress` is
  // told the lines looked at every ProgressStep lines; `stop` turning true ends the find with a
  // Stopped.
  std::optional<int64_t> find(const Sought& sought, int64_t from, bool forwards,
                              const std::atomic<bool>& stop,
                              const std::function<void(int64_t lines)>& progress = {});

  // Keeps the index in the cache of indexes, for the next run; a failure to keep it is no failure
  // of the view.
  void keep() const;

  // Where the index of `file` is kept; and the index taken from a kept one's bytes, when they are
  // whole, of this file and fit it as it stands (true), for the tests and the fuzzer of the
  // loader. Anything else at
  // the cache's name, or bytes that are not an index of this file, are passed over.
  static std::string CacheFileOf(const std::string& file);
  bool takeKept(std::string_view kept);

 private:
  // Where a read of lines begins: the file held when it was asked, the nearest line at or before
  // the one asked whose start is known, and where it starts.
  struct ReadFrom {
    std::shared_ptr<const PlainFile> file;
    int64_t line = 1;
    int64_t at = 0;
    uint64_t generation = 0;
  };
  ReadFrom readFrom(int64_t line) const;
  // The file at the name, held from now on where it is another than the one held.
  std::shared_ptr<const PlainFile> holdFileAtName();
  std::shared_ptr<const PlainFile> heldFile() const;
  // `reader` opened on `from`'s file at byte `at` of its text, where a line starts: a plain
  // file's read from there, a compressed one's from its nearest point before it (known while the
  // index is still of that file), else from its first byte.
  void openAt(records::LineReader& reader, const ReadFrom& from, int64_t at) const;
  // `reader` opened at the start of `line`; false where that would pass over a line too long to
  // (`givesUp`) after the nearest start known.
  bool readerAt(records::LineReader& reader, int64_t line, bool givesUp) const;
  // Whether `steps`, indexed of the file `was` told, fit the file at the reader as it stands
  // (`now`): the same, as it was or grown (a plain file).
  static bool FitsAsItStands(records::LineReader& reader, const PlainFile& file,
                             const FileIdentity& now, const std::optional<FileIdentity>& was,
                             const IndexSteps& steps);
  // A last line indexed without its break may go on now: it is read again whole.
  void takeBackLastLineWithoutBreak(IndexSteps& steps, const ReadFrom& file) const;
  // Counts the lines from byte `next`, `lines` before it, a block at a time: true at the text's
  // end, false at a stop, `next` then the start of the line it is in.
  bool countLines(const ReadFrom& file, int64_t& lines, int64_t& next,
                  const std::atomic<bool>& stop,
                  const std::function<void(int64_t lines, int64_t bytes)>& progress);
  // countLines of a plain file, on every core it may use.
  bool countAcrossCores(const PlainFile& file, int64_t& lines, int64_t& next,
                        const std::atomic<bool>& stop,
                        const std::function<void(int64_t lines, int64_t bytes)>& progress);
  // What a count found as it went, published to the readers.
  void indexed(int64_t lines, int64_t end, bool startsStep);
  void addFar(int64_t line, int64_t start);
  void addPoints(std::vector<records::TextPoint> points);

  const std::string file_;
  const int64_t pointSpacing_;
  bool plainFile_ = true;
  // Over what follows; never held over a read of the file or a hash of its bytes. One thread
  // changes the index (extend); the others read it.
  mutable std::mutex mutex_;
  // The file indexed, opened once by its name: every read opens this file anew through it, so
  // that one read never mixes two files under the name; replaced when extend finds another there.
  std::shared_ptr<const PlainFile> held_;
  // Counts the files held: a compressed file's points are of the file held when they were found.
  uint64_t generation_ = 0;
  std::optional<FileIdentity> identity_;
  IndexSteps steps_;
};

}  // namespace logsifter::engine
