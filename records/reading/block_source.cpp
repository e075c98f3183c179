/*
 * Gives a file or pipe as a run of text blocks, each with its line ends listed unless only bytes
 * are wanted. After an opening, next() draws on readBlock, which tells the format on the first
 * call and from then on reads raw bytes or asks the decompression, whose own input comes back
 * through readInput. Once a regular file fills its first block, a ReadAhead takes over the
 * descriptor, the decompression and the hash, so it must be gone before any of them is
 * repositioned or closed. Where a reading begins and what it hashes can be set only between an
 * opening or rewind and the first block.
 */
#include "records/reading/block_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "records/bytes/byte_scan.h"
#include "records/bytes/utf8.h"
#include "records/reading/decompression.h"
#include "records/reading/read_ahead.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"

namespace logsifter::records {

namespace {

// The bytes that tell a compressed file from a plain one.
constexpr size_t kFormatMagicLength = 4;

}  // namespace

BlockSource::BlockSource(size_t blockSize) : file_(blockSize) {}

// Defined here because ReadAhead is only declared in the header, and destroying the unique_ptr
// that holds it needs the whole type.
BlockSource::~BlockSource() = default;

void BlockSource::name(std::string fileName) {
  if (file_.isOpen()) close();
  file_.takeName(std::move(fileName));
}

void BlockSource::requireOpen() const {
  if (!file_.isOpen()) throw FileAccessError(code::kNotOpenForReading);
}

void BlockSource::openRead(const ReadOptions& options) {
  if (file_.isOpen()) close();
  file_.openFile(O_RDONLY, LOCK_SH);
  startReading(options);
}

void BlockSource::openReadHeld(int held, const ReadOptions& options) {
  if (file_.isOpen()) close();
  file_.openFileHeld(held, LOCK_SH);
  startReading(options);
}

void BlockSource::startReading(const ReadOptions& options) {
  // With the format taken as known and no decompression set, readBlock goes straight to the raw
  // bytes, so a gzip file opened as plain text is given compressed as it stands.
  formatKnown_ = options.plainText;
  stop_ = options.stopWaitingWhen;
  pointSpacing_ = options.pointSpacing;
  bytesOnly_ = options.bytesOnly;
  readsAhead_ = options.readAhead;
  hash_ = nullptr;
  startedAtPoint_ = false;
  decompression_.reset();
  stoppedWaiting_ = false;
  startOver();
}

void BlockSource::requireNoBlockGiven() const {
  requireOpen();
  if (given_) {
    throw FileAccessError::Detailed(code::kNotOpenForReading,
                                    file_.shownName() +
                                        ": where its reading begins is told before its "
                                        "first block");
  }
}

void BlockSource::hashWhatIsRead(ContentHash* hash) {
  requireNoBlockGiven();
  hash_ = hash;
}

void BlockSource::startAt(int64_t offset) {
  requireNoBlockGiven();
  if (CurrentFileSystem().lseek(file_.descriptor(), off_t(offset), SEEK_SET) != off_t(offset))
    file_.fail(errno);
  // Blocks report offsets in the whole text: after startAt(1000), a first block of 200 bytes has
  // `at` 1000 and the next one 1200.
  textAt_ = offset;
}

bool BlockSource::isPlainRegularFile() {
  requireOpen();
  if (!file_.regular()) return false;
  char first[kFormatMagicLength];
  // pread leaves the read position alone, so this may be asked between blocks. An empty file
  // yields no bytes, matches no magic and counts as plain.
  const ssize_t n = CurrentFileSystem().pread(file_.descriptor(), first, sizeof first, 0);
  if (n < 0) file_.fail(errno);
  return !BeginsCompressedText({first, size_t(n)});
}

int64_t BlockSource::fileSize() {
  requireOpen();
  struct stat st {};
  if (CurrentFileSystem().fstat(file_.descriptor(), &st) != 0) file_.fail(errno);
  return st.st_size;
}

std::string BlockSource::bytesAt(int64_t offset, size_t size) {
  requireOpen();
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = CurrentFileSystem().pread(file_.descriptor(), bytes.data() + got, size - got,
                                                off_t(offset) + off_t(got));
    if (n < 0) file_.fail(errno);
    // The file ends before the range does: what was got is returned, shorter than asked.
    if (n == 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<std::string> BlockSource::peekText(size_t size) {
  requireOpen();
  std::string text;
  if (file_.regular()) {
    // Read through the text, then again from its first byte.
    Block block;
    while (text.size() < size && next(block)) {
      text.append(block.data + block.begin, std::min(block.size - block.begin, size - text.size()));
    }
    // Besides seeking back, this clears the mark that a block was given, so startAt still works
    // after a peek. It also drops the hash, which is why a peek has to come before hashWhatIsRead.
    rewind();
    return text;
  }
  while (text.size() < size) {
    const size_t had = text.size();
    text.resize(size);
    ssize_t n = 0;
    const bool read = readInput(text.data() + had, size - had, n);
    text.resize(had + size_t(std::max<ssize_t>(n, 0)));
    if (n < 0) file_.fail(errno);
    if (!read || n == 0) break;
  }
  // Kept before the format is looked at: a compressed pipe's bytes cannot be read again either,
  // and its decompression needs them from the first.
  peeked_ = text;
  peekedAt_ = 0;
  if (BeginsCompressedText(text)) return std::nullopt;
  return text;
}

int64_t BlockSource::passOver(int64_t size,
                              const std::function<void(std::string_view bytes)>& visit) {
  requireOpen();
  int64_t passed = 0;
  Block block;
  while (passed < size && next(block)) {
    const size_t take = size_t(std::min<int64_t>(int64_t(block.size - block.begin), size - passed));
    visit({block.data + block.begin, take});
    block.begin += take;
    passed += int64_t(take);
    // The unread part goes back to next(). Passing over 30 bytes of a 100-byte block leaves
    // `begin` at 30 and keeps bytes 30 to 99; the data stays valid because nothing is read into
    // the buffer in between.
    if (block.begin < block.size) rest_ = block;
  }
  return passed;
}

void BlockSource::rewind() {
  requireOpen();
  hash_ = nullptr;
  // The reader ahead uses the same descriptor, so it has to end before the position is moved under
  // it.
  readAhead_.reset();
  if (CurrentFileSystem().lseek(file_.descriptor(), 0, SEEK_SET) != 0) file_.fail(errno);
  // Read from a point, the text starts again at the file's first byte, told anew.
  if (startedAtPoint_) {
    decompression_.reset();
    formatKnown_ = startedAtPoint_ = false;
  }
  // The format stays known, so the first bytes are not looked at again; the decoder only forgets
  // its progress.
  if (decompression_) decompression_->restart();
  startOver();
}

void BlockSource::startOver() {
  given_ = false;
  textAt_ = 0;
  sawEnd_ = false;
  firstBlockFull_ = false;
  rest_.reset();
}

bool BlockSource::readableInRanges() {
  return !given_ && isPlainRegularFile() && (!hash_ || hash_->onlyCounts());
}

void BlockSource::countReadInRanges(int64_t bytes) {
  if (hash_) hash_->count(bytes);
}

BlockSource::ChangeWhileRead BlockSource::changeWhileRead() {
  requireOpen();
  ChangeWhileRead change;
  if (!file_.regular()) return change;
  FileSystem& fs = CurrentFileSystem();
  struct stat opened {};
  struct stat named {};
  // The descriptor's position tells how far the file was read: at 5000 with a size of 4000 now,
  // the file was cut.
  const off_t read = fs.lseek(file_.descriptor(), 0, SEEK_CUR);
  if (read < 0 || fs.fstat(file_.descriptor(), &opened) != 0) file_.fail(errno);
  change.size = opened.st_size;
  change.read = read;
  change.cut = opened.st_size < read;
  // A name that leads nowhere now, or to another file, was given to another file meanwhile.
  change.replaced = fs.stat(file_.fileName().c_str(), &named) != 0 ||
                    named.st_dev != opened.st_dev || named.st_ino != opened.st_ino;
  return change;
}

void BlockSource::close() {
  if (!file_.isOpen()) throw FileAccessError(code::kNotOpen);
  // Ended first, as its thread still reads from the descriptor closed next.
  readAhead_.reset();
  if (const int err = file_.closeFile()) file_.fail(err);
}

void BlockSource::closeAfterFailure() {
  readAhead_.reset();
  file_.closeFile();
}

bool BlockSource::next(Block& block) {
  given_ = true;
  requireOpen();
  if (rest_) {
    block = *std::exchange(rest_, std::nullopt);
    return true;
  }
  // The end is remembered, so a later call does not read again, which on a pipe could wait once
  // more.
  if (sawEnd_) return false;
  // A file read past a full first block reads the blocks after it ahead; one whose first lines
  // are all that is wanted, as for a preview, never starts the reader.
  if (!readAhead_ && readsAhead_ && firstBlockFull_ && file_.regular())
    readAhead_ = std::make_unique<ReadAhead>(file_.descriptor(), file_.blockSize(),
                                             decompression_.get(), hash_, !bytesOnly_);
  ReadAhead::Block read;
  if (readAhead_) {
    read = readAhead_->next();
  } else {
    ssize_t n = 0;
    if (!readBlock(n)) {
      sawEnd_ = true;
      return false;
    }
    read.data = file_.buffer();
    read.size = n > 0 ? size_t(n) : 0;
    // errno is taken at once, before hashing or any other call can change it.
    read.error = n < 0 ? errno : 0;
    // Only blocks read here are hashed here; the reader ahead was handed the hash and takes care
    // of its own.
    if (hash_) hash_->add(read.data, read.size);
    if (decompression_) read.consumed = decompression_->consumed();
    // With blocks of 65536 bytes, a file of 1000 never sets this and so never starts a thread. A
    // failed read, n being -1, does not match either.
    firstBlockFull_ = size_t(n) == file_.blockSize();
  }
  if (read.failure) std::rethrow_exception(read.failure);
  if (read.error != 0) file_.fail(read.error);
  block = {read.data, 0, read.size, read.ends, read.units, read.consumed, textAt_};
  textAt_ += int64_t(read.size);
  if (read.size == 0) {
    sawEnd_ = true;
    return false;
  }
  if (bytesOnly_) return true;
  if (!read.ends) {
    listLineEnds(block);
  } else if (!read.unitsCounted) {
    CountUnitsAtLineEnds(read.data, read.size, read.ends, read.entries, read.units);
  }
  return true;
}

void BlockSource::listLineEnds(Block& block) {
  // Each byte may end a line and the last entry is the block's size, so a block of 4 bytes can
  // need 5 entries.
  const size_t room = file_.blockSize() + 1;
  if (!ownEnds_) ownEnds_.reset(new LineEnd[room]), ownUnits_.reset(new UnitsAtEnd[room]);
  LineEnd* const ends = ownEnds_.get();
  UnitsAtEnd* const units = ownUnits_.get();
  const size_t entries = ListLineEnds(block.data, block.size, ends);
  CountUnitsAtLineEnds(block.data, block.size, ends, entries, units);
  block.ends = ends;
  block.units = units;
}

bool BlockSource::readBlock(ssize_t& n) {
  if (!formatKnown_) return readFirstBlock(n);
  if (!decompression_) return readInput(file_.buffer(), file_.blockSize(), n);
  try {
    n = ssize_t(decompression_->read(file_.buffer(), file_.blockSize()));
  } catch (const FileAccessError&) {
    // A stop that ended a wait cuts the compressed input short: the stop is what is reported.
    if (stoppedWaiting_) return false;
    throw;
  }
  // Text decompressed before the stop is still given; only a stopped read that produced nothing
  // ends the input.
  return !stoppedWaiting_ || n > 0;
}

std::function<ssize_t(char* into, size_t size)> BlockSource::compressedInput() {
  return [this](char* into, size_t size) {
    ssize_t got = 0;
    // A stop leaves `got` at 0, which the decompression takes for the end of its input. The flag
    // lets readBlock tell that from a file really cut short.
    if (!readInput(into, size, got)) stoppedWaiting_ = true;
    return got;
  };
}

std::unique_ptr<Decompression> BlockSource::decompressionOf(std::string_view first) {
  if (pointSpacing_ > 0)
    return Decompression::Pointing(first, file_.fileName(), compressedInput(), pointSpacing_);
  return Decompression::Of(first, file_.fileName(), compressedInput());
}

std::vector<TextPoint> BlockSource::takePoints() {
  return decompression_ ? decompression_->takePoints() : std::vector<TextPoint>();
}

void BlockSource::startAtPoint(const TextPoint& point) {
  requireNoBlockGiven();
  FileSystem& fs = CurrentFileSystem();
  char first[kFormatMagicLength];
  const ssize_t n = fs.pread(file_.descriptor(), first, sizeof first, 0);
  if (n < 0) file_.fail(errno);
  // A point is read back from a kept index: one that cannot stand in this file is corrupt data.
  const auto noPoint = [&] {
    throw FileAccessError::Detailed(code::kInvalidData, "no place to decompress " +
                                                            file_.shownName() + " from at byte " +
                                                            std::to_string(point.compressed));
  };
  char before = 0;
  // A block that starts within a byte has its first bits in the byte before the point. For
  // `compressed` 1000 and `bits` 3, byte 999 is read and its top 3 bits are fed to the decoder
  // ahead of byte 1000.
  if (point.bits > 0 && (point.compressed < 1 || fs.pread(file_.descriptor(), &before, 1,
                                                          off_t(point.compressed - 1)) != 1))
    noPoint();
  if (fs.lseek(file_.descriptor(), off_t(point.compressed), SEEK_SET) != off_t(point.compressed))
    file_.fail(errno);
  decompression_ =
      Decompression::At({first, size_t(n)}, point, before, file_.fileName(), compressedInput());
  if (!decompression_) noPoint();
  // Keeps readFirstBlock from running, which would replace this decompression with one that starts
  // at the first byte.
  formatKnown_ = true;
  startedAtPoint_ = true;
  textAt_ = point.text;
}

bool BlockSource::readFirstBlock(ssize_t& n) {
  formatKnown_ = true;
  if (file_.regular()) {
    // The first bytes tell the format; reading then starts at the first byte.
    char first[kFormatMagicLength];
    n = CurrentFileSystem().pread(file_.descriptor(), first, sizeof first, 0);
    if (n < 0) return true;
    decompression_ = decompressionOf({first, size_t(n)});
    // The decompression was handed the magic bytes as input, but pread did not move the position,
    // so reading would bring them a second time: restart drops them.
    if (decompression_) decompression_->restart();
    return readBlock(n);
  }
  // A pipe's first read may bring fewer bytes than tell a format: more are waited for, up to the
  // magic's length or the end of the input.
  size_t got = 0;
  do {
    if (!readInput(file_.buffer() + got, file_.blockSize() - got, n)) return false;
    if (n < 0) return true;
    got += size_t(n);
  } while (n > 0 && got < kFormatMagicLength && got < file_.blockSize());
  // The last read may have brought 0 at the end of the input, so `n` becomes the total: a pipe
  // holding 3 bytes gives a block of 3.
  n = ssize_t(got);
  if (n > 0) decompression_ = decompressionOf({file_.buffer(), size_t(n)});
  return decompression_ ? readBlock(n) : true;
}

// On true, `n` is the bytes read, 0 at the end, or negative with errno set; on false it is left
// untouched, and callers count on the 0 they put there.
bool BlockSource::readInput(char* into, size_t size, ssize_t& n) {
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
    if (!file_.regular() && !waitForInput()) return false;
    n = fs.read(file_.descriptor(), into, size);
    // EAGAIN means that the bytes the wait announced are not there after all: wait again rather
    // than report a failure.
    if (n >= 0 || errno != EAGAIN) return true;
  }
}

bool BlockSource::waitForInput() {
  FileSystem& fs = CurrentFileSystem();
  pollfd wait{file_.descriptor(), POLLIN, 0};
  for (;;) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) return false;
    // Waits at most 50 ms at a time, so a stop is noticed within about that long even when the
    // writer stays silent. An interrupted wait is simply repeated.
    const int ready = fs.poll(&wait, 1, 50);
    // A failed wait is left to the read to report.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

}  // namespace logsifter::records
