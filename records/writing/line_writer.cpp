#include "records/writing/line_writer.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"
#include "records/writing/write_behind.h"

namespace logsifter::records {

namespace {

constexpr char kEndMark = 0x1A;
constexpr size_t kEndMarkWindow = 128;

}  // namespace

void RunHandOff::beginRun(std::string_view lines, LineWriter& writer) {
  settle();
  writer.settleHandOff();
  writer_ = &writer;
  lines_ = lines;
  writer.handOff_ = this;
}

void RunHandOff::settle() {
  if (!writer_) return;
  LineWriter& writer = *writer_;
  const std::string_view lines = lines_;
  writer_ = nullptr;
  lines_ = {};
  writer.handOff_ = nullptr;
  writer.writeRun(lines);
}

LineWriter::~LineWriter() {
  try {
    settleHandOff();
    if (file_.isOpen() && waiting_ > 0) flushBuffer();
    // Nothing is written behind to a file once it is closed.
    if (behind_) behind_->finish();
  } catch (const FileAccessError&) {
    // The file is closed all the same; only close() reports.
  }
}

void LineWriter::endLinesWith(std::string_view lineEnd) {
  lineEndSize_ = std::min<size_t>(lineEnd.size(), 2);
  std::copy_n(lineEnd.data(), lineEndSize_, lineEnd_);
  endsWithCrLf_ = std::string_view(lineEnd_, lineEndSize_) == kCrLf;
}

void LineWriter::name(std::string fileName) {
  if (file_.isOpen()) close();
  file_.takeName(std::move(fileName));
}

void LineWriter::FailNotOpenForWriting() {
  throw FileAccessError(code::kNotOpenForWriting);
}

void LineWriter::create() {
  if (file_.isOpen()) close();
  const off_t size = file_.openFile(O_WRONLY | O_CREAT, LOCK_EX);
  // Emptied only once the lock is held, so a file in use is never cut; a new file is left as it
  // is, as cutting it would make the file system write it out early when it is closed.
  if (size > 0 && CurrentFileSystem().ftruncate(file_.descriptor(), 0) != 0) {
    const int err = errno;
    file_.closeFile();
    file_.fail(err);
  }
}

void LineWriter::createTemporary() {
  if (file_.isOpen()) close();
  file_.requireFitName();
  int err = 0;
  const int fd = OpenTemporary(file_.fileName(), err);
  if (fd < 0 && err == EEXIST) RefuseOutput(file_.fileName(), 0);
  if (fd < 0) file_.fail(err);
  file_.takeMade(fd);
}

int64_t LineWriter::openAppend(const BeforeAppend& beforeCut) {
  if (file_.isOpen()) close();
  const off_t size = file_.openFile(O_RDWR, LOCK_EX);
  try {
    return int64_t(cutTrailingEndMark(size, beforeCut));
  } catch (const FileAccessError&) {
    file_.closeFile();
    throw;
  }
}

off_t LineWriter::cutTrailingEndMark(off_t size, const BeforeAppend& beforeCut) {
  FileSystem& fs = CurrentFileSystem();
  const off_t tailStart = size > off_t(kEndMarkWindow) ? size - off_t(kEndMarkWindow) : 0;
  char tail[kEndMarkWindow];
  const size_t tailLength = size_t(size - tailStart);
  size_t got = 0;
  while (got < tailLength) {
    const ssize_t n =
        fs.pread(file_.descriptor(), tail + got, tailLength - got, tailStart + off_t(got));
    if (n < 0) file_.fail(errno);
    if (n == 0) break;
    got += size_t(n);
  }
  off_t end = size;
  if (const void* mark = std::memchr(tail, kEndMark, got)) {
    end = tailStart + off_t(static_cast<const char*>(mark) - tail);
  }
  const size_t cut = end == size ? 0 : got - size_t(end - tailStart);
  if (beforeCut) beforeCut(int64_t(size), {tail + (end - tailStart), cut});
  if (end != size && fs.ftruncate(file_.descriptor(), end) != 0) file_.fail(errno);
  if (fs.lseek(file_.descriptor(), end, SEEK_SET) < 0) file_.fail(errno);
  return end;
}

void LineWriter::settleHandOff() {
  if (handOff_) handOff_->settle();
}

void LineWriter::writeRun(std::string_view lines) {
  if (lines.size() > file_.blockSize() - waiting_) {
    if (waiting_ > 0) flushBuffer();
    // A run as long as the buffer goes out as it stands; shorter ones are gathered.
    if (lines.size() >= file_.blockSize()) return writeOut(lines.data(), lines.size());
  }
  std::memcpy(file_.buffer() + waiting_, lines.data(), lines.size());
  waiting_ += lines.size();
  if (waiting_ == file_.blockSize()) flushBuffer();
}

void LineWriter::writeLine(std::string_view line) {
  requireOpen();
  settleHandOff();
  char* buf = file_.buffer();
  if (line.size() + 2 <= file_.blockSize() - waiting_) {
    // An empty line may have no bytes at all to copy from.
    if (!line.empty()) std::memcpy(buf + waiting_, line.data(), line.size());
    waiting_ += line.size();
    buf[waiting_] = lineEnd_[0];
    buf[waiting_ + 1] = lineEnd_[1];
    waiting_ += lineEndSize_;
    if (waiting_ == file_.blockSize()) flushBuffer();
    return;
  }
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), file_.blockSize() - waiting_);
      std::memcpy(file_.buffer() + waiting_, bytes.data(), n);
      waiting_ += n;
      bytes.remove_prefix(n);
      if (waiting_ == file_.blockSize()) flushBuffer();
    }
  };
  put(line);
  put({lineEnd_, lineEndSize_});
}

void LineWriter::flushBuffer() {
  const size_t waiting = waiting_;
  // A failed block is lost, as it would be on a disk that refused it; the file stays open.
  waiting_ = 0;
  if (!behind_) return writeOut(file_.buffer(), waiting);
  file_.replaceBuffer(
      behind_->handOver(file_.descriptor(), file_.buffer(), waiting, written_, file_.shownName()));
  written_ += int64_t(waiting);
}

void LineWriter::handOverRest() {
  settleHandOff();
  if (!behind_ || waiting_ == 0) return;
  behind_->handOverLast(file_.descriptor(), file_.buffer(), waiting_, written_, file_.shownName());
  written_ += int64_t(waiting_);
  waiting_ = 0;
}

void LineWriter::writeOut(const char* bytes, size_t size) {
  if (behind_) {
    WriteAt(file_.descriptor(), bytes, size, written_, file_.shownName());
    written_ += int64_t(size);
    return;
  }
  size_t written = 0;
  while (written < size) {
    const ssize_t n =
        CurrentFileSystem().write(file_.descriptor(), bytes + written, size - written);
    if (n < 0) file_.fail(errno);
    // A file that takes fewer bytes than offered without saying why has run out of space.
    if (n == 0 || size_t(n) < size - written) file_.fail(ENOSPC);
    written += size_t(n);
  }
}

void LineWriter::writeOutAll() {
  if (!file_.isOpen()) throw FileAccessError(code::kNotOpen);
  settleHandOff();
  if (waiting_ > 0) flushBuffer();
  if (behind_) behind_->finish();
}

void LineWriter::close() {
  writeOutAll();
  // Nothing is left to write behind: the write-behind may end before this writer does.
  behind_ = nullptr;
  if (const int err = file_.closeFile()) file_.fail(err);
}

void LineWriter::closeDurably() {
  writeOutAll();
  if (CurrentFileSystem().fsync(file_.descriptor()) != 0) file_.fail(errno);
  if (const int err = file_.closeFile()) file_.fail(err);
}

}  // namespace logsifter::records
