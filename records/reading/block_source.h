#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/bytes/byte_scan.h"
#include "records/bytes/content_hash.h"
#include "records/bytes/utf8.h"
#include "records/reading/decompression.h"
#include "records/system/opened_file.h"

namespace logsifter::records {

// The machinery of reading: kept out of the commands' sight.
class ReadAhead;

// How a file is read, told at its opening and kept until the next.
struct ReadOptions {
  // Read as the plain text it is, whatever its first bytes.
  bool plainText = false;
  // An input that is no regular file (a pipe, a FIFO) may stall: reading it then waits until it
  // has more or this turns true, which ends the input there.
  const std::atomic<bool>* stopWaitingWhen = nullptr;
  // A compressed file's text is read marking points (TextPoint) at least this many bytes apart,
  // which takePoints gives as they come; 0: none.
  int64_t pointSpacing = 0;
  // Blocks are given without their line ends listed, for a reader that scans them otherwise.
  bool bytesOnly = false;
  // A regular file is read a few blocks ahead on a thread of its own. A reader of one range among
  // many, each on a thread of its own, reads without: the cores are already at work.
  bool readAhead = true;
};

// The text of a file in blocks, each with the ends its lines may have listed: it opens the file,
// tells a gzip or zstd file by its first bytes and gives the plain text it holds, waits on a pipe
// that stalls, and reads a file past its first block a few blocks ahead on a thread of its own.
// Every failure raises FileAccessError.
//
// A block holds less than 2 GiB (LineEnd::kMostAt): its line ends are listed as LineEnd, which
// tells whether a wide byte stands before each, so that a line's UTF-16 length needs no second
// scan of its bytes.
class BlockSource {
 public:
  // A block of text, valid until the next is asked for. Its bytes from `begin` to `size` are still
  // to be read; `ends` lists where its lines may end (ListLineEnds), the last entry its size, and
  // `units` the UTF-16 units before each (CountUnitsAtLineEnds).
  struct Block {
    const char* data = nullptr;
    size_t begin = 0;
    size_t size = 0;
    const LineEnd* ends = nullptr;
    const UnitsAtEnd* units = nullptr;
    // A compressed file: the compressed bytes taken in up to the block's end.
    int64_t consumed = 0;
    // Where `data` stands in the text: its first byte's offset.
    int64_t at = 0;
  };

  explicit BlockSource(size_t blockSize);
  ~BlockSource();

  // The file and what is told of it, as the file held tells it.
  const std::string& fileName() const { return file_.fileName(); }
  const std::string& shownName() const { return file_.shownName(); }
  bool isOpen() const { return file_.isOpen(); }
  unsigned fileMode() const { return file_.fileMode(); }

  // Where the next block begins in the text: before the first, where the reading starts.
  int64_t nextBlockAt() const { return textAt_; }
  // Whether the text may be read by readers of its ranges instead of these blocks: a plain regular
  // file whose bytes are at most counted, not hashed. Their bytes are then told to the count.
  bool readableInRanges();
  void countReadInRanges(int64_t bytes);
  // The descriptor of the file held, for readers of its ranges (openReadHeld), which each open it
  // anew and read it at offsets of their own.
  int heldDescriptor() const { return file_.descriptor(); }

  // Closes what the source holds, then takes the name.
  void name(std::string fileName);
  void openRead(const ReadOptions& options = {});
  // Opens the file the descriptor `held` holds, under the name taken, as openRead does.
  void openReadHeld(int held, const ReadOptions& options = {});
  // The text is given again from its first byte.
  void rewind();
  // Where the reading begins and what it hashes, told once the file is looked at and before its
  // first block (a later call fails with code 104): the text starts at byte `offset` instead of
  // the first (a plain file's bytes after those taken in before); every byte read from now on (the
  // plain text of a compressed file) is hashed in `hash`, which must outlive the read.
  void startAt(int64_t offset);
  void hashWhatIsRead(ContentHash* hash);
  // True for a file that is plain and regular: read from any byte, its content told by pread.
  bool isPlainRegularFile();
  // Of a plain regular file: its size now, and `size` bytes of it from `offset` (fewer past its
  // end), read beside the blocks, which they leave where they are.
  int64_t fileSize();
  std::string bytesAt(int64_t offset, size_t size);
  // Of an input that cannot be read again where it stands (a pipe, a compressed file): up to
  // `size` of its first bytes of text, which the blocks then give again from the first; none for a
  // compressed pipe. Before the first block, and before hashWhatIsRead.
  std::optional<std::string> peekText(size_t size);
  // Passes over the next `size` bytes of text, handing each to `visit` (and the hash, when one is
  // set), before the first block; the bytes passed over, fewer where the input ends first.
  int64_t passOver(int64_t size, const std::function<void(std::string_view bytes)>& visit);
  // The points marked so far (ReadOptions::pointSpacing).
  std::vector<TextPoint> takePoints();
  // A compressed regular file's text is read from `point` on, instead of its first byte. Before
  // the first block, as startAt.
  void startAtPoint(const TextPoint& point);
  void close();
  // Closes after a failure met elsewhere, which is the one reported.
  void closeAfterFailure();
  bool compressed() const { return decompression_ != nullptr; }

  // The next block; false at the end of the input, where it stays.
  bool next(Block& block);

  // What became of a regular file read to its end while it was read: cut below the bytes read
  // from it, or no longer the file at its name. Growth is no change.
  struct ChangeWhileRead {
    bool cut = false;
    bool replaced = false;
    int64_t size = 0;  // the file's size now
    int64_t read = 0;  // the bytes read from it
  };
  ChangeWhileRead changeWhileRead();

 private:
  void requireOpen() const;
  // Fails with code 104 once a block was given: where a reading begins is told before.
  void requireNoBlockGiven() const;
  // A file just opened is read from its first byte, its format yet to be told, as `options` say.
  void startReading(const ReadOptions& options);
  void startOver();
  bool readNext(Block& block);
  // Reads the next block of text into the buffer; false when a stop ended a wait.
  bool readBlock(ssize_t& n);
  // The first block, after telling a compressed file by its first bytes.
  bool readFirstBlock(ssize_t& n);
  // The compressed bytes for a decompression, read as readInput reads them.
  std::function<ssize_t(char* into, size_t size)> compressedInput();
  // The decompression of a file whose first bytes are `first`, as it is to be read.
  std::unique_ptr<Decompression> decompressionOf(std::string_view first);
  // Reads bytes of the file, waiting on an input that stalls; false when a stop ended the wait.
  bool readInput(char* into, size_t size, ssize_t& n);
  // Waits until a pipe has bytes or has ended; false when a stop ended the wait.
  bool waitForInput();
  // Lists the line ends of a block that was not read ahead as a plain file's.
  void listLineEnds(Block& block);

  // First, so that it closes last, after the read-ahead that reads it.
  OpenedFile file_;
  // The offset in the text of the next block's first byte.
  int64_t textAt_ = 0;
  // A block was given since the text was started: where it begins can no longer be told.
  bool given_ = false;
  bool sawEnd_ = false;
  bool firstBlockFull_ = false;
  // A compressed file: its plain text.
  bool formatKnown_ = false;
  int64_t pointSpacing_ = 0;
  bool startedAtPoint_ = false;
  bool bytesOnly_ = false;
  bool readsAhead_ = true;
  std::unique_ptr<Decompression> decompression_;
  bool stoppedWaiting_ = false;
  const std::atomic<bool>* stop_ = nullptr;
  // Where the line ends of blocks not listed ahead are listed: room for a line a byte, twice.
  std::unique_ptr<LineEnd[]> ownEnds_;
  std::unique_ptr<UnitsAtEnd[]> ownUnits_;
  ContentHash* hash_ = nullptr;
  // The first bytes of a pipe, read to be looked at before its blocks: read again from here.
  std::string peeked_;
  size_t peekedAt_ = 0;
  // The rest of a block passed over in part, given next.
  std::optional<Block> rest_;
  // The reader of the blocks after the first, once the file is read past it. Its thread uses the
  // decompression, the hash and the stop above: declared last, it is joined before they go.
  std::unique_ptr<ReadAhead> readAhead_;
};

// What a command tells of the file it reads beside its lines: whether it is plain and regular,
// its size now and its bytes where they stand, read beside the blocks, which they leave where they
// are. Nothing of the reading itself is reachable through it.
class FileFacts {
 public:
  explicit FileFacts(BlockSource& source) : source_(&source) {}
  bool isPlainRegularFile() { return source_->isPlainRegularFile(); }
  int64_t fileSize() { return source_->fileSize(); }
  std::string bytesAt(int64_t offset, size_t size) { return source_->bytesAt(offset, size); }

 private:
  BlockSource* source_;
};

}  // namespace logsifter::records
