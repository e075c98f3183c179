#include "records/reading/line_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "records/bytes/byte_scan.h"
#include "records/reading/decompression.h"
#include "records/reading/read_ahead.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"

namespace logsifter::records {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kEndMark = 0x1A;
// The bytes that tell a compressed file from a plain one.
constexpr size_t kFormatMagicLength = 4;

}  // namespace

GatheredLine::~GatheredLine() {
  std::free(data_);
}

void GatheredLine::append(const char* bytes, size_t size) {
  size = std::min(size, longest_ - size_);
  if (size == 0) return;
  if (size > capacity_ - size_) {
    const size_t capacity = std::max({size_ + size, capacity_ + capacity_ / 2, size_t(4096)});
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes, size);
  size_ += size;
}

LineReader::LineReader(size_t blockSize) : OpenedFile(std::min(blockSize, kLargestBlockSize)) {}

LineReader::~LineReader() {
  try {
    handOff_.settle();
  } catch (const FileAccessError&) {
    // The failure is the writer's to report; this file closes all the same.
  }
  readAhead_.reset();
}

void LineReader::name(std::string fileName) {
  if (isOpen()) close();
  takeName(std::move(fileName));
}

void LineReader::requireOpen() const {
  if (!isOpen()) throw FileAccessError(code::kNotOpenForReading);
}

void LineReader::openRead() {
  openWith(LOCK_SH);
}

void LineReader::openWith(int lockOperation) {
  if (isOpen()) close();
  openFile(O_RDONLY, lockOperation);
  formatKnown_ = false;
  decompression_.reset();
  stoppedWaiting_ = false;
  startOver();
}

void LineReader::startAt(int64_t offset) {
  requireOpen();
  if (CurrentFileSystem().lseek(fd_, off_t(offset), SEEK_SET) != off_t(offset)) fail(errno);
}

bool LineReader::isPlainRegularFile() {
  requireOpen();
  if (!regularFile_) return false;
  char first[kFormatMagicLength];
  const ssize_t n = CurrentFileSystem().pread(fd_, first, sizeof first, 0);
  if (n < 0) fail(errno);
  return !BeginsCompressedText({first, size_t(n)});
}

int64_t LineReader::fileSize() {
  requireOpen();
  struct stat st {};
  if (CurrentFileSystem().fstat(fd_, &st) != 0) fail(errno);
  return st.st_size;
}

std::string LineReader::bytesAt(int64_t offset, size_t size) {
  requireOpen();
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n =
        CurrentFileSystem().pread(fd_, bytes.data() + got, size - got, off_t(offset) + off_t(got));
    if (n < 0) fail(errno);
    if (n == 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<std::string> LineReader::peekText(size_t size) {
  requireOpen();
  std::string text;
  if (regularFile_) {
    // Read through the text, then again from its first byte.
    while (text.size() < size && (next_ < end_ || fill())) {
      const size_t take = std::min(end_ - next_, size - text.size());
      text.append(block_ + next_, take);
      next_ += take;
    }
    rewind();
    return text;
  }
  while (text.size() < size) {
    const size_t had = text.size();
    text.resize(size);
    ssize_t n = 0;
    const bool read = readInput(text.data() + had, size - had, n);
    text.resize(had + size_t(std::max<ssize_t>(n, 0)));
    if (n < 0) fail(errno);
    if (!read || n == 0) break;
  }
  peeked_ = text;
  peekedAt_ = 0;
  if (BeginsCompressedText(text)) return std::nullopt;
  return text;
}

int64_t LineReader::passOver(int64_t size,
                             const std::function<void(std::string_view bytes)>& visit) {
  requireOpen();
  int64_t passed = 0;
  while (passed < size && (next_ < end_ || fill())) {
    const size_t take = size_t(std::min<int64_t>(int64_t(end_ - next_), size - passed));
    visit({block_ + next_, take});
    next_ += take;
    passed += int64_t(take);
  }
  return passed;
}

void LineReader::rewind() {
  requireOpen();
  hash_ = nullptr;
  handOff_.settle();
  readAhead_.reset();
  if (CurrentFileSystem().lseek(fd_, 0, SEEK_SET) != 0) fail(errno);
  if (decompression_) decompression_->restart();
  startOver();
}

void LineReader::startOver() {
  blockConsumed_ = consumedCounted_ = 0;
  counted_ = 0;
  next_ = end_ = 0;
  sawEnd_ = false;
  firstBlockFull_ = false;
  carry_.clear();
  line_ = {};
}

LineReader::ChangeWhileRead LineReader::changeWhileRead() {
  requireOpen();
  ChangeWhileRead change;
  if (!regularFile_) return change;
  FileSystem& fs = CurrentFileSystem();
  struct stat opened {};
  struct stat named {};
  const off_t read = fs.lseek(fd_, 0, SEEK_CUR);
  if (read < 0 || fs.fstat(fd_, &opened) != 0) fail(errno);
  change.size = opened.st_size;
  change.read = read;
  change.cut = opened.st_size < read;
  // A name that leads nowhere now, or to another file, was given to another file meanwhile.
  change.replaced = fs.stat(fileName().c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
                    named.st_ino != opened.st_ino;
  return change;
}

void LineReader::close() {
  if (!isOpen()) throw FileAccessError(code::kNotOpen);
  try {
    handOff_.settle();
  } catch (const FileAccessError&) {
    // The failure is the writer's: this file closes all the same.
    readAhead_.reset();
    closeFile();
    throw;
  }
  readAhead_.reset();
  if (const int err = closeFile()) fail(err);
}

bool LineReader::fill() {
  handOff_.settle();
  crLfFollowsLine_ = false;
  if (sawEnd_) return false;
  // A file read past a full first block reads the blocks after it ahead; one whose first lines
  // are all that is wanted, as for a preview, never starts the reader.
  if (!readAhead_ && firstBlockFull_ && regularFile_)
    readAhead_ = std::make_unique<ReadAhead>(fd_, blockSize_, decompression_.get(), hash_);
  ReadAhead::Block read;
  if (readAhead_) {
    read = readAhead_->next();
  } else {
    ssize_t n = 0;
    if (!readBlock(n)) {
      sawEnd_ = true;
      return false;
    }
    read.data = buffer();
    read.size = n > 0 ? size_t(n) : 0;
    read.error = n < 0 ? errno : 0;
    if (hash_) hash_->add(read.data, read.size);
    if (decompression_) read.consumed = decompression_->consumed();
    firstBlockFull_ = size_t(n) == blockSize_;
  }
  if (read.failure) std::rethrow_exception(read.failure);
  if (read.error != 0) fail(read.error);
  blockConsumed_ = read.consumed;
  block_ = read.data;
  nextEnd_ = 0;
  next_ = 0;
  end_ = read.size;
  if (end_ == 0) {
    sawEnd_ = true;
    return false;
  }
  if (!read.ends) {
    listLineEnds();
    return true;
  }
  ends_ = read.ends;
  units_ = read.units;
  if (!read.unitsCounted) CountUnitsAtLineEnds(block_, end_, read.ends, read.entries, read.units);
  return true;
}

void LineReader::listLineEnds() {
  const size_t room = blockSize_ + 1;
  if (!ownList_) ownList_.reset(new uint32_t[2 * room]);
  uint32_t* const ends = ownList_.get();
  uint32_t* const units = ends + room;
  const size_t entries = ListLineEnds(block_, end_, ends);
  CountUnitsAtLineEnds(block_, end_, ends, entries, units);
  ends_ = ends;
  units_ = units;
}

bool LineReader::readBlock(ssize_t& n) {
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

bool LineReader::readFirstBlock(ssize_t& n) {
  formatKnown_ = true;
  const auto readCompressed = [this](char* into, size_t size) {
    ssize_t got = 0;
    if (!readInput(into, size, got)) stoppedWaiting_ = true;
    return got;
  };
  if (regularFile_) {
    // The first bytes tell the format; reading then starts at the first byte.
    char first[kFormatMagicLength];
    n = CurrentFileSystem().pread(fd_, first, sizeof first, 0);
    if (n < 0) return true;
    decompression_ = Decompression::Of({first, size_t(n)}, fileName(), readCompressed);
    if (decompression_) decompression_->restart();
    return readBlock(n);
  }
  // A pipe's first read may bring fewer bytes than tell a format: more are waited for, up to the
  // magic's length or the end of the input.
  size_t got = 0;
  do {
    if (!readInput(buffer() + got, blockSize_ - got, n)) return false;
    if (n < 0) return true;
    got += size_t(n);
  } while (n > 0 && got < kFormatMagicLength && got < blockSize_);
  n = ssize_t(got);
  if (n > 0) decompression_ = Decompression::Of({buffer(), size_t(n)}, fileName(), readCompressed);
  return decompression_ ? readBlock(n) : true;
}

bool LineReader::readInput(char* into, size_t size, ssize_t& n) {
  FileSystem& fs = CurrentFileSystem();
  if (peekedAt_ < peeked_.size()) {
    n = ssize_t(std::min(size, peeked_.size() - peekedAt_));
    std::memcpy(into, peeked_.data() + peekedAt_, size_t(n));
    peekedAt_ += size_t(n);
    if (peekedAt_ == peeked_.size()) std::string().swap(peeked_);
    return true;
  }
  for (;;) {
    // A pipe is read once it has bytes or its writer is gone: a FIFO that no writer has opened yet
    // would read as ended, and is waited on instead.
    if (!regularFile_ && !waitForInput()) return false;
    n = fs.read(fd_, into, size);
    if (n >= 0 || errno != EAGAIN) return true;
  }
}

bool LineReader::waitForInput() {
  FileSystem& fs = CurrentFileSystem();
  pollfd wait{fd_, POLLIN, 0};
  for (;;) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) return false;
    const int ready = fs.poll(&wait, 1, 50);
    // A failed wait is left to the read to report.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

int64_t LineReader::takeCompressedProgress() {
  const int64_t passed = blockConsumed_ - consumedCounted_;
  consumedCounted_ = blockConsumed_;
  return passed;
}

bool LineReader::atEnd() {
  requireOpen();
  if (next_ == end_ && !fill()) return true;
  return block_[next_] == kEndMark;
}

// The first LF, CR or 0x1A from next_ on in the block, or null; sets lineAscii_ for the bytes
// before it. next_ stands at the block's start or just after a listed end, so the list tells.
const char* LineReader::findLineBreak() {
  while ((ends_[nextEnd_] & ~kHighBefore) < next_) ++nextEnd_;
  const uint32_t end = ends_[nextEnd_];
  lineAscii_ = (end & kHighBefore) == 0;
  const size_t at = end & ~kHighBefore;
  return at < end_ ? block_ + at : nullptr;
}

std::string_view LineReader::finishLine(const char* start, size_t length, size_t consumed,
                                        bool carrying) {
  next_ += consumed;
  if (!carrying) {
    lineInBlock_ = true;
    return line_ = {start, length};
  }
  carry_.append(start, length);
  return carriedLine();
}

std::string_view LineReader::carriedLine() {
  lineAscii_ = false;  // the scans saw only the last of the parts a line is gathered from
  lineInBlock_ = false;
  return line_ = carry_.view();
}

std::string_view LineReader::readLine() {
  requireOpen();
  // Nearly every line ends inside the block at LF or CR LF, with nothing to gather.
  if (next_ < end_) {
    const char* start = block_ + next_;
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
  lineInBlock_ = false;
  line_ = carry_.view();
  for (;;) {
    if (next_ == end_ && !fill()) return carrying ? carriedLine() : line_ = std::string_view();
    const char* start = block_ + next_;
    const size_t available = end_ - next_;
    const char* hit = findLineBreak();
    if (!hit) {
      carry_.append(start, available);
      carrying = true;
      next_ = end_;
      continue;
    }
    const size_t length = size_t(hit - start);
    if (*hit != kCr) return finishLine(start, length, length + 1, carrying);
    if (length + 1 < available) {
      const char after = start[length + 1];
      if (after == kLf || after == kEndMark) return finishLine(start, length, length + 2, carrying);
      // A CR inside a line is dropped.
      carry_.append(start, length);
      carrying = true;
      next_ += length + 1;
      continue;
    }
    // The CR is the buffer's last byte: its meaning lies in the next block.
    carry_.append(start, length);
    carrying = true;
    next_ = end_;
    if (!fill()) return carriedLine();
    if (block_[0] == kLf || block_[0] == kEndMark) {
      next_ = 1;
      return carriedLine();
    }
  }
}

}  // namespace logsifter::records
