#include "records/files/line_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/files/byte_scan.h"
#include "records/files/decompression.h"
#include "records/files/durable.h"
#include "records/files/file_access_error.h"
#include "records/files/file_system.h"
#include "records/files/read_ahead.h"

namespace records {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kEndMark = 0x1A;
constexpr size_t kEndMarkWindow = 128;

bool NameFitsPlatform(std::string_view name) {
  if (name.size() >= PATH_MAX) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (slash - start > NAME_MAX) return false;
    start = slash + 1;
  }
  return true;
}

}  // namespace

LineFile::LineFile(size_t blockSize) : blockSize_(std::max<size_t>(blockSize, 1)) {}

LineFile::LineFile(std::span<char> buffer) : blockSize_(buffer.size()), buffer_(buffer.data()) {}

LineFile::~LineFile() {
  releaseQuietly();
}

void LineFile::releaseQuietly() noexcept {
  if (mode_ == Mode::kClosed) return;
  try {
    releaseHeldLines();
    writeHeldLines();
    if (mode_ == Mode::kWriting && pos_ > 0) flushBuffer();
  } catch (const FileAccessError&) {
    // The file is released all the same; only close() reports.
  }
  readAhead_.reset();
  CurrentFileSystem().close(fd_);
  fd_ = -1;
  mode_ = Mode::kClosed;
}

void LineFile::fail(int err) {
  throw FileAccessError(CodeForErrno(err, name_));
}

char* LineFile::buffer() {
  if (!buffer_) {
    ownBuffer_ = std::make_unique_for_overwrite<char[]>(blockSize_);
    buffer_ = ownBuffer_.get();
  }
  return buffer_;
}

void LineFile::name(std::string fileName) {
  if (isOpen()) close();
  name_ = std::move(fileName);
  nameRefused_ = !NameFitsPlatform(name_);
  pos_ = end_ = 0;
  if (nameRefused_) throw FileAccessError(code::kInvalidName);
}

off_t LineFile::openFile(int flags, int lockOperation) {
  if (isOpen()) close();
  if (nameRefused_) throw FileAccessError(code::kInvalidName);
  FileSystem& fs = CurrentFileSystem();
  // An output is never written through a link, nor waited on when it is a FIFO.
  const bool output = (flags & O_ACCMODE) != O_RDONLY;
  const int fd = fs.open(name_.c_str(), output ? flags | O_NOFOLLOW | O_NONBLOCK : flags, 0666);
  if (fd < 0 && output && errno == ELOOP) RefuseOutput(name_, S_IFLNK);
  if (fd < 0 && output && errno == ENXIO) RefuseOutput(name_, S_IFIFO);
  if (fd < 0) fail(errno);
  return takeOpened(fd, lockOperation, output);
}

off_t LineFile::takeOpened(int fd, int lockOperation, bool output) {
  FileSystem& fs = CurrentFileSystem();
  // Others may read what a line file holds open, nobody may write it.
  if (lockOperation != 0 && fs.flock(fd, lockOperation | LOCK_NB) != 0) {
    const int err = errno;
    fs.close(fd);
    fail(err);
  }
  struct stat st {};
  if (fs.fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    fs.close(fd);
    fail(err);
  }
  if (output && !S_ISREG(st.st_mode)) {
    fs.close(fd);
    RefuseOutput(name_, st.st_mode);
  }
  regularFile_ = S_ISREG(st.st_mode);
  // A pipe is read without blocking, so that a wait on it can end on a stop.
  if (!regularFile_ && fs.fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    const int err = errno;
    fs.close(fd);
    fail(err);
  }
  fd_ = fd;
  pos_ = end_ = 0;
  sawEnd_ = false;
  firstBlockFull_ = false;
  formatKnown_ = output;
  decompression_.reset();
  stoppedWaiting_ = false;
  blockConsumed_ = consumedCounted_ = 0;
  return st.st_size;
}

void LineFile::openRead() {
  openFile(O_RDONLY, LOCK_SH);
  mode_ = Mode::kReading;
}

void LineFile::openReadAlone() {
  openFile(O_RDONLY, LOCK_EX);
  mode_ = Mode::kReading;
}

void LineFile::rewind() {
  if (mode_ != Mode::kReading) throw FileAccessError(code::kNotOpenForReading);
  releaseHeldLines();
  readAhead_.reset();
  if (CurrentFileSystem().lseek(fd_, 0, SEEK_SET) != 0) fail(errno);
  if (decompression_) decompression_->restart();
  blockConsumed_ = consumedCounted_ = 0;
  pos_ = end_ = 0;
  sawEnd_ = false;
  firstBlockFull_ = false;
  carry_.clear();
  line_ = {};
}

void LineFile::createTemporary() {
  if (isOpen()) close();
  if (nameRefused_) throw FileAccessError(code::kInvalidName);
  int err = 0;
  const int fd = OpenTemporary(name_, err);
  if (fd < 0 && err == EEXIST) RefuseOutput(name_, 0);
  if (fd < 0) fail(err);
  takeOpened(fd, 0, true);
  mode_ = Mode::kWriting;
}

void LineFile::create() {
  const off_t size = openFile(O_WRONLY | O_CREAT, LOCK_EX);
  // Emptied only once the lock is held, so a file in use is never cut; a new file is left as it
  // is, as cutting it would make the file system write it out early when it is closed.
  if (size > 0 && CurrentFileSystem().ftruncate(fd_, 0) != 0) {
    const int err = errno;
    CurrentFileSystem().close(fd_);
    fd_ = -1;
    fail(err);
  }
  mode_ = Mode::kWriting;
}

int64_t LineFile::openAppend() {
  const off_t size = openFile(O_RDWR, LOCK_EX);
  off_t end = size;
  try {
    end = cutTrailingEndMark(size);
  } catch (const FileAccessError&) {
    CurrentFileSystem().close(fd_);
    fd_ = -1;
    throw;
  }
  mode_ = Mode::kWriting;
  return int64_t(end);
}

off_t LineFile::cutTrailingEndMark(off_t size) {
  FileSystem& fs = CurrentFileSystem();
  const off_t tailStart = size > off_t(kEndMarkWindow) ? size - off_t(kEndMarkWindow) : 0;
  char tail[kEndMarkWindow];
  const size_t tailLength = size_t(size - tailStart);
  size_t got = 0;
  while (got < tailLength) {
    const ssize_t n = fs.pread(fd_, tail + got, tailLength - got, tailStart + off_t(got));
    if (n < 0) fail(errno);
    if (n == 0) break;
    got += size_t(n);
  }
  off_t end = size;
  if (const void* mark = std::memchr(tail, kEndMark, got)) {
    end = tailStart + off_t(static_cast<const char*>(mark) - tail);
    if (fs.ftruncate(fd_, end) != 0) fail(errno);
  }
  if (fs.lseek(fd_, end, SEEK_SET) < 0) fail(errno);
  return end;
}

bool LineFile::fill() {
  releaseHeldLines();
  crLfFollowsLine_ = false;
  if (sawEnd_) return false;
  // A file read past a full first block reads the blocks after it ahead; one whose first lines
  // are all that is wanted, as for a preview, never starts the reader.
  // Positions in a block read ahead are listed in 31 bits.
  if (!readAhead_ && firstBlockFull_ && regularFile_ && blockSize_ < kHighBefore)
    readAhead_ = std::make_unique<ReadAhead>(fd_, blockSize_, decompression_.get());
  ReadAhead::Block read;
  if (readAhead_) {
    read = readAhead_->next();
  } else {
    ssize_t n = 0;
    if (!readBlock(n)) {
      sawEnd_ = true;
      return false;
    }
    read.data = buffer_;
    read.size = n > 0 ? size_t(n) : 0;
    read.error = n < 0 ? errno : 0;
    if (decompression_) read.consumed = decompression_->consumed();
    firstBlockFull_ = size_t(n) == blockSize_;
  }
  if (read.failure) std::rethrow_exception(read.failure);
  if (read.error != 0) fail(read.error);
  blockConsumed_ = read.consumed;
  block_ = read.data;
  ends_ = read.ends;
  nextEnd_ = 0;
  pos_ = 0;
  end_ = read.size;
  if (end_ == 0) sawEnd_ = true;
  return end_ > 0;
}

bool LineFile::readBlock(ssize_t& n) {
  if (!formatKnown_) return readFirstBlock(n);
  if (!decompression_) return readInput(buffer(), blockSize_, n);
  try {
    n = ssize_t(decompression_->read(buffer(), blockSize_));
  } catch (const FileAccessError&) {
    // A stop that ended a wait cuts the compressed input short: the stop is what is reported.
    if (stoppedWaiting_) return false;
    throw;
  }
  return !stoppedWaiting_ || n > 0;
}

bool LineFile::readFirstBlock(ssize_t& n) {
  formatKnown_ = true;
  const auto readCompressed = [this](char* into, size_t size) {
    ssize_t got = 0;
    if (!readInput(into, size, got)) stoppedWaiting_ = true;
    return got;
  };
  if (regularFile_) {
    // The first bytes tell the format; reading then starts at the first byte.
    char first[4];
    n = CurrentFileSystem().pread(fd_, first, sizeof first, 0);
    if (n < 0) return true;
    decompression_ = Decompression::Of({first, size_t(n)}, name_, readCompressed);
    if (decompression_) decompression_->restart();
    return readBlock(n);
  }
  if (!readInput(buffer(), blockSize_, n)) return false;
  if (n > 0) decompression_ = Decompression::Of({buffer(), size_t(n)}, name_, readCompressed);
  return decompression_ ? readBlock(n) : true;
}

bool LineFile::readInput(char* into, size_t size, ssize_t& n) {
  FileSystem& fs = CurrentFileSystem();
  for (;;) {
    n = fs.read(fd_, into, size);
    if (n >= 0 || errno != EAGAIN) return true;
    pollfd wait{fd_, POLLIN, 0};
    do {
      if (stop_ && stop_->load(std::memory_order_relaxed)) return false;
    } while (fs.poll(&wait, 1, 50) == 0);
  }
}

int64_t LineFile::takeCompressedProgress() {
  const int64_t passed = blockConsumed_ - consumedCounted_;
  consumedCounted_ = blockConsumed_;
  return passed;
}

bool LineFile::atEnd() {
  if (mode_ != Mode::kReading) throw FileAccessError(code::kNotOpenForReading);
  if (pos_ == end_ && !fill()) return true;
  return block_[pos_] == kEndMark;
}

// The first LF, CR or 0x1A from pos_ on in the block, or null; sets lineAscii_ for the bytes
// before it. pos_ stands at the block's start or just after a listed end, so the list tells.
const char* LineFile::findLineBreak() {
  if (!ends_) return FindLineBreakByte(block_ + pos_, end_ - pos_, lineAscii_);
  while ((ends_[nextEnd_] & ~kHighBefore) < pos_) ++nextEnd_;
  const uint32_t end = ends_[nextEnd_];
  lineAscii_ = (end & kHighBefore) == 0;
  const size_t at = end & ~kHighBefore;
  return at < end_ ? block_ + at : nullptr;
}

std::string_view LineFile::finishLine(const char* start, size_t length, size_t consumed,
                                      bool carrying) {
  pos_ += consumed;
  if (!carrying) return line_ = {start, length};
  carry_.append(start, length);
  return carriedLine();
}

std::string_view LineFile::carriedLine() {
  lineAscii_ = false;  // the scans saw only the last of the parts a line is gathered from
  return line_ = carry_;
}

std::string_view LineFile::readLine() {
  if (mode_ != Mode::kReading) throw FileAccessError(code::kNotOpenForReading);
  // Nearly every line ends inside the block at LF or CR LF, with nothing to gather.
  if (pos_ < end_) {
    const char* start = block_ + pos_;
    const char* hit = findLineBreak();
    if (hit && *hit == kLf) {
      crLfFollowsLine_ = false;
      return finishLine(start, size_t(hit - start), size_t(hit - start) + 1, false);
    }
    if (hit && *hit == kCr && hit + 1 < block_ + end_ && hit[1] == kLf) {
      crLfFollowsLine_ = true;
      return finishLine(start, size_t(hit - start), size_t(hit - start) + 2, false);
    }
  }
  crLfFollowsLine_ = false;
  carry_.clear();
  bool carrying = false;
  lineAscii_ = false;
  line_ = carry_;
  for (;;) {
    if (pos_ == end_ && !fill()) return carrying ? carriedLine() : line_ = std::string_view();
    const char* start = block_ + pos_;
    const size_t available = end_ - pos_;
    const char* hit = findLineBreak();
    if (!hit) {
      carry_.append(start, available);
      carrying = true;
      pos_ = end_;
      continue;
    }
    const size_t length = size_t(hit - start);
    if (*hit != kCr) return finishLine(start, length, length + 1, carrying);
    if (length + 1 < available) {
      const char next = start[length + 1];
      if (next == kLf || next == kEndMark) return finishLine(start, length, length + 2, carrying);
      // A CR inside a line is dropped.
      carry_.append(start, length);
      carrying = true;
      pos_ += length + 1;
      continue;
    }
    // The CR is the buffer's last byte: its meaning lies in the next block.
    carry_.append(start, length);
    carrying = true;
    pos_ = end_;
    if (!fill()) return carriedLine();
    if (block_[0] == kLf || block_[0] == kEndMark) {
      pos_ = 1;
      return carriedLine();
    }
  }
}

void LineFile::copyLineTo(LineFile& output) {
  if (output.mode_ != Mode::kWriting) throw FileAccessError(code::kNotOpenForWriting);
  if (!crLfFollowsLine_) return output.writeLine(line_);
  const std::string_view withBreak(line_.data(), line_.size() + 2);
  if (holder_ == &output && output.held_.data() + output.held_.size() == withBreak.data()) {
    output.held_ = {output.held_.data(), output.held_.size() + withBreak.size()};
    return;
  }
  releaseHeldLines();
  output.writeHeldLines();
  output.held_ = withBreak;
  output.heldFrom_ = this;
  holder_ = &output;
}

void LineFile::releaseHeldLines() {
  if (holder_) holder_->writeHeldLines();
}

void LineFile::writeHeldLines() {
  if (!heldFrom_) return;
  const std::string_view lines = held_;
  heldFrom_->holder_ = nullptr;
  heldFrom_ = nullptr;
  held_ = {};
  if (lines.size() > blockSize_ - pos_) {
    if (pos_ > 0) flushBuffer();
    // A run as long as the buffer goes out as it stands; shorter ones are gathered.
    if (lines.size() >= blockSize_) return writeOut(lines.data(), lines.size());
  }
  std::memcpy(buffer() + pos_, lines.data(), lines.size());
  pos_ += lines.size();
  if (pos_ == blockSize_) flushBuffer();
}

void LineFile::writeLine(std::string_view line) {
  if (mode_ != Mode::kWriting) throw FileAccessError(code::kNotOpenForWriting);
  writeHeldLines();
  char* buf = buffer();
  if (line.size() + 2 <= blockSize_ - pos_) {
    std::memcpy(buf + pos_, line.data(), line.size());
    pos_ += line.size();
    buf[pos_++] = kCr;
    buf[pos_++] = kLf;
    if (pos_ == blockSize_) flushBuffer();
    return;
  }
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), blockSize_ - pos_);
      std::memcpy(buf + pos_, bytes.data(), n);
      pos_ += n;
      bytes.remove_prefix(n);
      if (pos_ == blockSize_) flushBuffer();
    }
  };
  put(line);
  put("\r\n");
}

void LineFile::flushBuffer() {
  const size_t waiting = pos_;
  // A failed block is lost, as it would be on a disk that refused it; the file stays open.
  pos_ = 0;
  writeOut(buffer_, waiting);
}

void LineFile::writeOut(const char* bytes, size_t size) {
  size_t written = 0;
  while (written < size) {
    const ssize_t n = CurrentFileSystem().write(fd_, bytes + written, size - written);
    if (n < 0) fail(errno);
    // A file that takes fewer bytes than offered without saying why has run out of space.
    if (n == 0 || size_t(n) < size - written) throw FileAccessError(code::kDiskFull);
    written += size_t(n);
  }
}

void LineFile::close() {
  if (mode_ == Mode::kClosed) throw FileAccessError(code::kNotOpen);
  try {
    releaseHeldLines();
  } catch (const FileAccessError&) {
    releaseQuietly();  // the failure is the holder's: this file closes all the same
    throw;
  }
  writeHeldLines();
  if (mode_ == Mode::kWriting && pos_ > 0) flushBuffer();
  readAhead_.reset();
  const int result = CurrentFileSystem().close(fd_);
  const int err = errno;
  fd_ = -1;
  mode_ = Mode::kClosed;
  if (result != 0 && err != EINTR) fail(err);
}

void LineFile::startWriteback() {
  if (mode_ != Mode::kWriting) throw FileAccessError(code::kNotOpenForWriting);
  writeHeldLines();
  if (pos_ > 0) flushBuffer();
  if (CurrentFileSystem().startWriteback(fd_) != 0) fail(errno);
}

void LineFile::syncAndClose() {
  if (mode_ != Mode::kWriting) throw FileAccessError(code::kNotOpenForWriting);
  if (CurrentFileSystem().fsync(fd_) != 0) fail(errno);
  close();
}

bool FileExists(const std::string& fileName) {
  if (fileName.empty()) return false;
  FileSystem& fs = CurrentFileSystem();
  struct stat st {};
  if (fs.lstat(fileName.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return !S_ISDIR(st.st_mode);
  if (fs.stat(fileName.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  const int fd = fs.open(fileName.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  fs.close(fd);
  return true;
}

int64_t EntrySize(const std::string& fileName) {
  struct stat st {};
  if (fileName.empty() || CurrentFileSystem().stat(fileName.c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

}  // namespace records
