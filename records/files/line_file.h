#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace records {

// The machinery of reading: kept out of the commands' sight.
class Decompression;
class ReadAhead;

// A text file read or written one line at a time.
//
// The line contract:
// - A line ends at LF, at CR LF, at a CR that is the file's last byte or stands before 0x1A, or at
//   0x1A. What ends the line is consumed with it and is never part of it; a 0x1A after a CR is
//   consumed with that CR.
// - A CR before any other byte is dropped; the line goes on.
// - A last line without a break is a line; nothing follows a last break.
// - A 0x1A where a line would start ends the input: nothing after it is read.
// - Lines are bytes. A line read is written back unchanged, and every line written is followed by
//   CR LF, so a line copied from one file to another arrives byte for byte.
//
// A gzip or zstd file is read as the plain text it holds, told by its first bytes.
//
// Reading and writing go through a buffer of `blockSize` bytes; a file read past its first block
// is read a few blocks ahead on a thread of its own. A full write buffer is handed to the system at
// once, the rest when the file is closed; lines copied from another line file may be handed over
// from that file's block instead (copyLineTo). Every failure raises FileAccessError.
class LineFile {
 public:
  static constexpr size_t kDefaultBlockSize = 256 * 1024;
  // For a command that keeps many outputs open at once: the buffers of dozens of them stay in the
  // processor's cache at this size (Split by date of 200 MB of interleaved dates: 0.12 s, against
  // 0.15 s with buffers of the default size).
  static constexpr size_t kOutputBlockSize = 64 * 1024;

  explicit LineFile(size_t blockSize = kDefaultBlockSize);
  // Buffers in `buffer`, which must outlive the line file.
  explicit LineFile(std::span<char> buffer);
  // Releases an open file, writing out what the buffer still holds; a failure here is not
  // reported (close() is the operation that reports).
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // Closes what the line file holds, then takes the name. A name the platform cannot hold fails
  // with code 3, and so does every later opening under it.
  void name(std::string fileName);
  const std::string& fileName() const { return name_; }

  void openRead();
  // Reading that no other line file may share, for a command that must be the only one at work on
  // its input.
  void openReadAlone();
  // Reading starts again at the first line.
  void rewind();
  // An input that is no regular file (a pipe, a FIFO) may stall: reading it then waits until it
  // has more or `stop` turns true, which ends the input there.
  void stopWaitingWhen(const std::atomic<bool>* stop) { stop_ = stop; }
  void create();
  // Creates the file new under a temporary name, or takes over a stale one of that name that
  // nobody holds; see OpenTemporary.
  void createTemporary();
  // Writing continues at the end, after cutting the file before a 0x1A among its last 128 bytes;
  // returns the size at which it continues.
  int64_t openAppend();

  // True when nothing more can be read: the file's end, or a 0x1A next. Consumes nothing.
  bool atEnd();
  // The next line without its break; the empty text at the end of the input. The view stays
  // valid until the next operation on this line file.
  std::string_view readLine();

  // The line last read, as readLine gave it, and whether all its bytes are ASCII (found while
  // looking for its end).
  std::string_view lastLine() const { return line_; }
  bool lastLineAscii() const { return lineAscii_; }
  // True when the file read holds compressed text; known once a line has been read.
  bool compressed() const { return decompression_ != nullptr; }
  // The compressed bytes that reading has passed since the last call: those up to the end of the
  // block in use.
  int64_t takeCompressedProgress();

  void writeLine(std::string_view line);
  // Writes the line last read from this file to `output`, as output.writeLine would. A line that
  // stands in the block followed by CR LF is not copied: `output` holds where it stands, and a run
  // of such lines is handed to the system from the block in one write, before the block is read
  // into again or this file is closed.
  void copyLineTo(LineFile& output);
  void close();
  // Writing: writes out what the buffer holds and starts the system writing the file to the
  // disk; syncAndClose() then waits until it is there, and closes.
  void startWriteback();
  void syncAndClose();

  bool isOpen() const { return mode_ != Mode::kClosed; }
  bool isWriting() const { return mode_ == Mode::kWriting; }

 private:
  enum class Mode { kClosed, kReading, kWriting };

  // Opens the named file and returns its size. An output is never opened through a link and must
  // be a regular file.
  off_t openFile(int flags, int lockOperation);
  off_t takeOpened(int fd, int lockOperation, bool output);
  void releaseQuietly() noexcept;
  void fail(int err);
  char* buffer();
  bool fill();
  // Reads the next block of text into the buffer; false when a stop ended a wait.
  bool readBlock(ssize_t& n);
  // The first block, after telling a compressed file by its first bytes.
  bool readFirstBlock(ssize_t& n);
  // Reads bytes of the file, waiting on an input that stalls; false when a stop ended the wait.
  bool readInput(char* into, size_t size, ssize_t& n);
  const char* findLineBreak();
  std::string_view finishLine(const char* start, size_t length, size_t consumed, bool carrying);
  std::string_view carriedLine();
  void flushBuffer();
  void writeOut(const char* bytes, size_t size);
  // Writing: hands what this file holds of another file's block to the system, or to the buffer
  // when it is shorter than the buffer.
  void writeHeldLines();
  // Reading: has the file that holds lines of this file's block write them out.
  void releaseHeldLines();
  off_t cutTrailingEndMark(off_t size);

  std::string name_;
  bool nameRefused_ = false;
  Mode mode_ = Mode::kClosed;
  int fd_ = -1;
  size_t blockSize_;
  std::unique_ptr<char[]> ownBuffer_;
  char* buffer_ = nullptr;
  // Reading: the block in use and, when it was read ahead, its line ends and the first of them
  // not yet passed.
  const char* block_ = nullptr;
  const uint32_t* ends_ = nullptr;
  size_t nextEnd_ = 0;
  // The reader of the blocks after the first, once the file is read past it.
  std::unique_ptr<ReadAhead> readAhead_;
  // Reading a compressed file: its plain text, and the compressed bytes passed.
  bool formatKnown_ = false;
  std::unique_ptr<Decompression> decompression_;
  bool stoppedWaiting_ = false;
  int64_t blockConsumed_ = 0;
  int64_t consumedCounted_ = 0;
  size_t pos_ = 0;  // reading: next byte; writing: bytes waiting
  size_t end_ = 0;  // reading: valid bytes in the buffer
  bool sawEnd_ = false;
  bool firstBlockFull_ = false;
  bool regularFile_ = true;
  const std::atomic<bool>* stop_ = nullptr;
  std::string carry_;
  std::string_view line_;
  bool lineAscii_ = true;
  bool crLfFollowsLine_ = false;  // reading: the line stands in the block followed by CR LF
  LineFile* holder_ = nullptr;    // reading: the file holding lines of the block, if any
  std::string_view held_;         // writing: lines with their breaks in `heldFrom_`'s block
  LineFile* heldFrom_ = nullptr;
};

// True when `fileName` denotes an existing file that is not a folder.
bool FileExists(const std::string& fileName);

// The size of the file a name stands for, a link followed, without opening it; -1 when there is
// none.
int64_t EntrySize(const std::string& fileName);

}  // namespace records
