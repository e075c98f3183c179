#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "records/system/opened_file.h"

namespace logsifter::records {

class WriteBehind;

class LineWriter;

// Whole lines handed from a reader's block to a writer without copying their bytes. The writer
// holds where they stand and writes them before anything else it writes, and when it closes; the
// reader has them written before its block changes. One hand-off joins one reader to at most one
// writer at a time; either side settles it when it ends.
class RunHandOff {
 public:
  RunHandOff() = default;
  RunHandOff(const RunHandOff&) = delete;
  RunHandOff& operator=(const RunHandOff&) = delete;

  // Hands `lines`, each with its CR LF, to `writer`. A run that continues the lines held for the
  // same writer lengthens them; otherwise what is held, here and by the writer, is written first.
  void handOver(std::string_view lines, LineWriter& writer) {
    // Asked at every line copied: the run goes on inline, only a new one costs a call.
    if (writer_ == &writer && lines_.data() + lines_.size() == lines.data()) {
      lines_ = {lines_.data(), lines_.size() + lines.size()};
      return;
    }
    beginRun(lines, writer);
  }
  // Has the writer write the lines it holds. Nothing is held afterwards, even when writing fails.
  void settle();

 private:
  void beginRun(std::string_view lines, LineWriter& writer);

  LineWriter* writer_ = nullptr;
  std::string_view lines_;
};

// A text file written one line at a time: every line followed by the writer's line end (CR LF,
// unless it is given another of one or two bytes), its bytes unchanged.
//
// Lines go through a buffer of `blockSize` bytes; a full buffer is handed to the system at once,
// the rest when the file is closed. Every failure raises FileAccessError.
class LineWriter {
 public:
  static constexpr std::string_view kCrLf = "\r\n";

  explicit LineWriter(size_t blockSize = kDefaultBlockSize, std::string_view lineEnd = kCrLf)
      : file_(blockSize) {
    endLinesWith(lineEnd);
  }
  explicit LineWriter(std::span<char> buffer) : file_(buffer) { endLinesWith(kCrLf); }
  // Writes out what the buffer still holds and closes; a failure here is not reported (close()
  // is the operation that reports).
  ~LineWriter();

  static constexpr size_t kDefaultBlockSize = 256 * 1024;
  // For a command that keeps many outputs open at once: the buffers of dozens of them stay in the
  // processor's cache at this size (Split by date of 200 MB of interleaved dates: 0.12 s, against
  // 0.15 s with buffers of the default size).
  static constexpr size_t kOutputBlockSize = 64 * 1024;

  // The file and what is told of it, as the file held tells it.
  const std::string& fileName() const { return file_.fileName(); }
  const std::string& shownName() const { return file_.shownName(); }
  bool isOpen() const { return file_.isOpen(); }
  unsigned fileMode() const { return file_.fileMode(); }

  // Closes what the writer holds, then takes the name.
  void name(std::string fileName);
  void create();
  // Creates the file new under a temporary name, or takes over a stale one of that name that
  // nobody holds; see OpenTemporary.
  void createTemporary();
  // Writing continues at the end, after cutting the file before a 0x1A among its last 128 bytes;
  // returns the size at which it continues. `beforeCut` is told the file's size and the bytes
  // about to be cut (none when nothing is) before anything changes.
  using BeforeAppend = std::function<void(int64_t size, std::string_view cutBytes)>;
  int64_t openAppend(const BeforeAppend& beforeCut = {});

  void writeLine(std::string_view line);
  // True when lines end with CR LF: a reader's lines that stand so in its block are its lines.
  bool endsLinesWithCrLf() const { return endsWithCrLf_; }
  // Fails with code 105 unless the file is open.
  void requireOpen() const {
    if (!isOpen()) FailNotOpenForWriting();
  }
  void close();
  // Closes once what the file holds is on the disk.
  void closeDurably();

  // For a file just made, one of many written at once: its full buffers are handed to `behind`
  // to be written on its thread, at their places in the file. Closing the file waits until they
  // are written.
  void writeBehind(WriteBehind& behind) { behind_ = &behind; }
  // Hands what the buffer holds to the write-behind as well, before files are closed together.
  void handOverRest();

 private:
  friend class RunHandOff;

  // Lines handed over, to the buffer or, when as long as the buffer, to the system as they stand.
  void writeRun(std::string_view lines);
  void settleHandOff();
  void flushBuffer();
  // Everything handed over and held written out, before the file closes.
  void writeOutAll();
  void writeOut(const char* bytes, size_t size);
  off_t cutTrailingEndMark(off_t size, const BeforeAppend& beforeCut);

  [[noreturn]] static void FailNotOpenForWriting();
  void endLinesWith(std::string_view lineEnd);

  // First, so that it closes last, after everything that writes to it.
  OpenedFile file_;
  size_t waiting_ = 0;  // bytes in the buffer; none while the file is closed
  // Both bytes are written after every line, the second overwritten by what follows when the end
  // is one byte long: no call to copy two bytes.
  char lineEnd_[2] = {};
  size_t lineEndSize_ = 0;
  bool endsWithCrLf_ = false;
  RunHandOff* handOff_ = nullptr;
  WriteBehind* behind_ = nullptr;
  int64_t written_ = 0;  // with a write-behind: the bytes handed over, where the next go
};

}  // namespace logsifter::records
