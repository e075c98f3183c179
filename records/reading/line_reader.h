#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/bytes/byte_scan.h"
#include "records/bytes/content_hash.h"
#include "records/bytes/utf8.h"
#include "records/reading/block_source.h"
#include "records/writing/line_writer.h"

namespace logsifter::records {

// The bytes of a line gathered from several blocks. Grown by realloc, which moves a large buffer
// by remapping its pages instead of copying them, so that a giant line holds about its own size;
// past `keepAtMost` bytes the rest of a line is passed over.
class GatheredLine {
 public:
  GatheredLine() = default;
  ~GatheredLine();
  GatheredLine(const GatheredLine&) = delete;
  GatheredLine& operator=(const GatheredLine&) = delete;

  void keepAtMost(size_t bytes) { longest_ = bytes; }
  void clear() { size_ = 0; }
  void append(const char* bytes, size_t size);
  // Never a null pointer, even before anything is gathered: lines are copied from it.
  std::string_view view() const { return {data_ ? data_ : "", size_}; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t longest_ = SIZE_MAX;
};

// A text file read one line at a time: a line splitter over the blocks of a BlockSource.
//
// The line contract:
// - A line ends at LF, at CR LF, at a CR that is the file's last byte or stands before 0x1A, or at
//   0x1A. What ends the line is consumed with it and is never part of it; a 0x1A after a CR is
//   consumed with that CR.
// - A CR before any other byte is dropped; the line goes on.
// - A last line without a break is a line; nothing follows a last break.
// - A 0x1A where a line would start ends the input: nothing after it is read.
// - Lines are bytes. A line read is written back unchanged by a LineWriter, which follows it with
//   CR LF, so a line copied from one file to another arrives byte for byte.
//
// A gzip or zstd file is read as the plain text it holds, told by its first bytes. Reading goes
// through blocks of `blockSize` bytes (a larger size is taken as the largest a block may have);
// every failure raises FileAccessError.
class LineReader {
 public:
  static constexpr size_t kDefaultBlockSize = LineWriter::kDefaultBlockSize;
  static constexpr size_t kLargestBlockSize = LineEnd::kMostAt;

  explicit LineReader(size_t blockSize = kDefaultBlockSize);
  // Closes; lines handed to a writer are written by it first, a failure unreported.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The file read, as the block source tells it beside the lines (its name, size and bytes where
  // they stand) and takes, before the first line, where the reading begins and what it hashes.
  BlockSource& source() { return source_; }
  const BlockSource& source() const { return source_; }

  // Closes what the reader holds, then takes the name.
  void name(std::string fileName);
  // Opens the file, read as `options` say (plain text whatever its first bytes, a stop that ends
  // a wait on a stalled pipe).
  void openRead(const ReadOptions& options = {});
  // Opens the file the descriptor `held` holds, under the name taken: the file a view indexed,
  // whatever stands at its name now.
  void openReadHeld(int held, const ReadOptions& options = {});
  // Reading starts again at the first line.
  void rewind();
  // A line read on past `bytes` without its end is given up on: given as far as it was kept, the
  // reader standing inside it (gaveUpOnLine), to be read no further. For a view, whose screen
  // must not wait on a line of gigabytes.
  void passOverAtMost(size_t bytes) { passOverAtMost_ = bytes; }
  bool gaveUpOnLine() const { return gaveUp_; }
  // A 0x1A is read as a character of its line, never as a line's or the input's end, so that
  // lines are numbered as grep -n and sed number them: for a view and what it prints. Before the
  // first line is read.
  void readEndMarkAsCharacter() { endMarkIsCharacter_ = true; }
  // Lines are given at most `bytes` long, the rest of each passed over: for a preview, so that a
  // line of gigabytes costs no memory.
  void keepAtMost(size_t bytes) { carry_.keepAtMost(bytes); }
  void close();

  // True when nothing more can be read: the file's end, or a 0x1A next. Consumes nothing.
  bool atEnd();
  // The next line without its break; the empty text at the end of the input. The view stays
  // valid until the next operation on this reader.
  std::string_view readLine();

  // The line last read's length in UTF-16 code units, as the commands count it: a line in a
  // listed block takes it from the list where its bytes are known to be valid UTF-8.
  Utf16Units lastLineLength() const {
    if (lineAscii_) return {int64_t(line_.size())};
    if (lineInBlock_ && !units_[nextEnd_].unsure()) {
      const uint32_t before = nextEnd_ == 0 ? 0 : units_[nextEnd_ - 1].units() + 1;
      return {int64_t(units_[nextEnd_].units() - before)};
    }
    return Utf16Length(line_);
  }
  // Counts the line last read in the progress: a plain file's line counts its UTF-16 units and
  // its break, as the stored counter has always measured it against the file's size (the two
  // agree for ASCII); a compressed file's line, the compressed bytes read since the line before
  // (those up to the end of the block in use), so that the progress runs on the file.
  void countLastLine() {
    counted_ += source_.compressed() ? takeCompressedProgress() : lastLineLength().value + 2;
  }
  // What the lines counted since the file was opened or rewound count for.
  int64_t countedBytes() const { return counted_; }
  // True when the line last read ended with the input without its break (or with a CR only): a
  // writer may not have finished it, and the file may yet grow it.
  bool lastLineUnended() const { return unended_; }
  // Where the next line starts in the text (the plain text of a compressed file): after the
  // line last read and its break.
  int64_t nextLineAt() const { return blockAt_ + int64_t(next_); }

  // Writes the line last read to `output`, as output.writeLine would. A line that stands in the
  // block followed by CR LF is not copied but handed over where it stands, so that a run of such
  // lines goes to the system from the block in one write; the hand-off is settled before the
  // block is read into again, and when either file closes.
  void copyLineTo(LineWriter& output) {
    output.requireOpen();
    if (!crLfFollowsLine_ || !output.endsLinesWithCrLf()) return output.writeLine(line_);
    handOff_.handOver({line_.data(), line_.size() + 2}, output);
  }

 private:
  void requireOpen() const;
  void startOver();
  // The next block of the source in use; false at the end of the input.
  bool fill();
  const char* findLineBreak();
  int64_t takeCompressedProgress();
  std::string_view finishLine(const char* start, size_t length, size_t consumed, bool carrying);
  std::string_view carriedLine();

  BlockSource source_;
  // The block in use, its bytes from next_ to end_ not yet read, its line ends with the UTF-16
  // units before each, and the first of them not yet passed.
  const char* block_ = nullptr;
  size_t next_ = 0;
  size_t end_ = 0;
  const LineEnd* ends_ = nullptr;
  const UnitsAtEnd* units_ = nullptr;
  size_t nextEnd_ = 0;
  int64_t blockAt_ = 0;  // where the block stands in the text
  // A compressed file: the compressed bytes passed.
  int64_t blockConsumed_ = 0;
  int64_t consumedCounted_ = 0;
  // The line last read: in the block, or gathered in carry_ from several.
  GatheredLine carry_;
  std::string_view line_;
  bool lineAscii_ = true;
  bool lineInBlock_ = false;  // the line last read stands in the block, not gathered
  // What the lines counted count for in the progress.
  int64_t counted_ = 0;
  bool crLfFollowsLine_ = false;
  // The line last read ended with the input, no break after it: a writer may be mid-line.
  bool unended_ = false;
  bool endMarkIsCharacter_ = false;
  size_t passOverAtMost_ = SIZE_MAX;
  bool gaveUp_ = false;
  RunHandOff handOff_;
};

}  // namespace logsifter::records
