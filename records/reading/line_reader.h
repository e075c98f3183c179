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
#include "records/system/opened_file.h"
#include "records/writing/line_writer.h"

namespace logsifter::records {

// The machinery of reading: kept out of the commands' sight.
class Decompression;
class ReadAhead;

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

// A text file read one line at a time.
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
// A gzip or zstd file is read as the plain text it holds, told by its first bytes.
//
// Reading goes through a buffer of `blockSize` bytes; a file read past its first block is read a
// few blocks ahead on a thread of its own. Every failure raises FileAccessError.
//
// A block holds less than 2 GiB: the line ends of a block read ahead are listed in 31 bits, the
// 32nd telling whether a wide byte stands before the end, so that a line's UTF-16 length needs no
// second scan of its bytes. A larger block size is taken as the largest.
class LineReader : public OpenedFile {
 public:
  static constexpr size_t kDefaultBlockSize = LineWriter::kDefaultBlockSize;
  static constexpr size_t kLargestBlockSize = kHighBefore - 1;

  explicit LineReader(size_t blockSize = kDefaultBlockSize);
  // Closes; lines handed to a writer are written by it first, a failure unreported.
  ~LineReader();

  // Closes what the reader holds, then takes the name.
  void name(std::string fileName);
  void openRead();
  // Reading starts again at the first line.
  void rewind();
  // Reading starts at byte `offset`, where a line starts, instead of the first: a plain file's
  // lines after those taken in before. Call it before the first line is read.
  void startAt(int64_t offset);
  // From now on every byte read (the plain text of a compressed file) is hashed in `hash`, which
  // must outlive the read: the identity of what is taken in. Call it before the first line.
  void hashWhatIsRead(ContentHash* hash) { hash_ = hash; }
  // True for a file that is plain and regular: read from any byte, its content told by pread.
  bool isPlainRegularFile();
  // Of a plain regular file: its size now, and `size` bytes of it from `offset` (fewer past its
  // end), read beside the lines, which they leave where they are.
  int64_t fileSize();
  std::string bytesAt(int64_t offset, size_t size);
  // Of an input that cannot be read again where it stands (a pipe, a compressed file): up to
  // `size` of its first bytes of text, which reading then gives again from the first; none for a
  // compressed pipe. Before the first line is read, and before hashWhatIsRead.
  std::optional<std::string> peekText(size_t size);
  // Passes over the next `size` bytes of text, handing each to `visit` (and the hash, when one is
  // set), before the first line is read; the bytes passed over, fewer where the input ends first.
  int64_t passOver(int64_t size, const std::function<void(std::string_view bytes)>& visit);
  // The file is read as the plain text it is, whatever its first bytes: a list, never told to be
  // compressed. After openRead, before the first line.
  void readAsPlainText() { formatKnown_ = true; }
  // Lines are given at most `bytes` long, the rest of each passed over: for a preview, so that a
  // line of gigabytes costs no memory.
  void keepAtMost(size_t bytes) { carry_.keepAtMost(bytes); }
  // An input that is no regular file (a pipe, a FIFO) may stall: reading it then waits until it
  // has more or `stop` turns true, which ends the input there.
  void stopWaitingWhen(const std::atomic<bool>* stop) { stop_ = stop; }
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
    if (lineInBlock_ && !(units_[nextEnd_] & kUnitsUnsure)) {
      const uint32_t before = nextEnd_ == 0 ? 0 : (units_[nextEnd_ - 1] & ~kUnitsUnsure) + 1;
      return {int64_t(units_[nextEnd_] - before)};
    }
    return Utf16Length(line_);
  }
  // Counts the line last read in the progress: a plain file's line counts its UTF-16 units and
  // its break, as the stored counter has always measured it against the file's size (the two
  // agree for ASCII); a compressed file's line, the compressed bytes read since the line before
  // (those up to the end of the block in use), so that the progress runs on the file.
  void countLastLine() {
    counted_ += decompression_ ? takeCompressedProgress() : lastLineLength().value + 2;
  }
  // What the lines counted since the file was opened or rewound count for.
  int64_t countedBytes() const { return counted_; }

  // What became of a regular file read to its end while it was read: cut below the bytes read
  // from it, or no longer the file at its name. Growth is no change.
  struct ChangeWhileRead {
    bool cut = false;
    bool replaced = false;
    int64_t size = 0;  // the file's size now
    int64_t read = 0;  // the bytes read from it
  };
  ChangeWhileRead changeWhileRead();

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
  void openWith(int lockOperation);
  void startOver();
  bool fill();
  // Reads the next block of text into the buffer; false when a stop ended a wait.
  bool readBlock(ssize_t& n);
  // The first block, after telling a compressed file by its first bytes.
  bool readFirstBlock(ssize_t& n);
  // Reads bytes of the file, waiting on an input that stalls; false when a stop ended the wait.
  bool readInput(char* into, size_t size, ssize_t& n);
  // Waits until a pipe has bytes or has ended; false when a stop ended the wait.
  bool waitForInput();
  // Lists the line ends of the block in use here: it was not read ahead as a plain file's.
  void listLineEnds();
  const char* findLineBreak();
  int64_t takeCompressedProgress();
  std::string_view finishLine(const char* start, size_t length, size_t consumed, bool carrying);
  std::string_view carriedLine();

  // The block in use, its bytes from next_ to end_ not yet read, its line ends with the UTF-16
  // units before each, and the first of them not yet passed.
  const char* block_ = nullptr;
  size_t next_ = 0;
  size_t end_ = 0;
  const uint32_t* ends_ = nullptr;
  const uint32_t* units_ = nullptr;
  size_t nextEnd_ = 0;
  // Where the line ends of blocks not listed ahead are listed: room for a line a byte, twice.
  std::unique_ptr<uint32_t[]> ownList_;
  bool sawEnd_ = false;
  bool firstBlockFull_ = false;
  // The reader of the blocks after the first, once the file is read past it.
  std::unique_ptr<ReadAhead> readAhead_;
  // A compressed file: its plain text, and the compressed bytes passed.
  bool formatKnown_ = false;
  std::unique_ptr<Decompression> decompression_;
  bool stoppedWaiting_ = false;
  int64_t blockConsumed_ = 0;
  int64_t consumedCounted_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  // The line last read: in the block, or gathered in carry_ from several.
  GatheredLine carry_;
  std::string_view line_;
  bool lineAscii_ = true;
  bool lineInBlock_ = false;  // the line last read stands in the block, not gathered
  // What the lines counted count for in the progress.
  int64_t counted_ = 0;
  bool crLfFollowsLine_ = false;
  RunHandOff handOff_;
  ContentHash* hash_ = nullptr;
  // The first bytes of a pipe, read to be looked at before its lines: read again from here.
  std::string peeked_;
  size_t peekedAt_ = 0;
};

}  // namespace logsifter::records
