/*
 * Splits the blocks a BlockSource delivers into lines, walking each block's list of break
 * positions instead of scanning its bytes. A line that lies within one block is returned as a view
 * into that block, while one that spans blocks or has a byte dropped from it is gathered in a
 * buffer reused from line to line. Lines handed to a writer still point into the block, so the
 * hand-off is settled before the block is refilled, the source rewound or the file closed.
 */
#include "records/reading/line_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "records/bytes/byte_scan.h"
#include "records/system/file_access_error.h"

namespace logsifter::records {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kEndMark = 0x1A;

}  // namespace

GatheredLine::~GatheredLine() {
  std::free(data_);
}

// Bytes past the limit are dropped silently, so a caller can go on appending to a full line.
// Growth is by at least half: a full 4096-byte buffer given 10 more bytes becomes 6144, not 4106.
void GatheredLine::append(const char* bytes, size_t size) {
  size = std::min(size, longest_ - size_);
  if (size == 0) return;
  if (size > capacity_ - size_) {
    const size_t capacity = std::max({size_ + size, capacity_ + capacity_ / 2, size_t(4096)});
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    // A failed realloc leaves the old buffer alive and still owned by data_, so throwing here
    // leaks nothing.
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes, size);
  size_ += size;
}

LineReader::LineReader(size_t blockSize) : source_(std::min(blockSize, kLargestBlockSize)) {}

LineReader::~LineReader() {
  try {
    handOff_.settle();
  } catch (const FileAccessError&) {
    // The failure is the writer's to report; this file closes all the same.
  }
}

void LineReader::name(std::string fileName) {
  if (source_.isOpen()) close();
  source_.name(std::move(fileName));
}

void LineReader::requireOpen() const {
  if (!source_.isOpen()) throw FileAccessError(code::kNotOpenForReading);
}

void LineReader::openRead(const ReadOptions& options) {
  if (source_.isOpen()) close();
  source_.openRead(options);
  startOver();
}

void LineReader::openReadHeld(int held, const ReadOptions& options) {
  if (source_.isOpen()) close();
  source_.openReadHeld(held, options);
  startOver();
}

void LineReader::rewind() {
  requireOpen();
  handOff_.settle();
  source_.rewind();
  startOver();
}

void LineReader::startOver() {
  gaveUp_ = false;
  blockConsumed_ = consumedCounted_ = 0;
  counted_ = 0;
  // Equal positions mean an exhausted block, which makes the next read fetch one.
  next_ = end_ = 0;
  blockAt_ = 0;
  carry_.clear();
  line_ = {};
  unended_ = false;
}

void LineReader::close() {
  if (!source_.isOpen()) throw FileAccessError(code::kNotOpen);
  try {
    handOff_.settle();
  } catch (const FileAccessError&) {
    // The failure is the writer's: this file closes all the same.
    source_.closeAfterFailure();
    throw;
  }
  source_.close();
}

bool LineReader::fill() {
  handOff_.settle();
  crLfFollowsLine_ = false;
  BlockSource::Block block{.data = nullptr,
                           .begin = 0,
                           .size = 0,
                           .ends = nullptr,
                           .units = nullptr,
                           .consumed = blockConsumed_,
                           .at = 0};
  const bool more = source_.next(block);
  blockConsumed_ = block.consumed;
  if (!more) {
    // The old block's position is kept, so nextLineAt still gives the place after the last byte
    // read.
    next_ = end_;
    return false;
  }
  block_ = block.data;
  blockAt_ = block.at;
  nextEnd_ = 0;
  next_ = block.begin;
  end_ = block.size;
  ends_ = block.ends;
  units_ = block.units;
  return true;
}

int64_t LineReader::takeCompressedProgress() {
  const int64_t passed = blockConsumed_ - consumedCounted_;
  consumedCounted_ = blockConsumed_;
  return passed;
}

// Ask this before each line: readLine itself would consume a 0x1A at a line's start and return an
// empty line. It may fetch a new block, which ends the validity of the last line's view.
bool LineReader::atEnd() {
  requireOpen();
  if (next_ == end_ && !fill()) return true;
  return !endMarkIsCharacter_ && block_[next_] == kEndMark;
}

// The first LF, CR or 0x1A from next_ on in the block, or null; sets lineAscii_ for the bytes
// before it. next_ stands at the block's start or just after a listed end, so the list tells.
const char* LineReader::findLineBreak() {
  while (ends_[nextEnd_].at() < next_) ++nextEnd_;
  const LineEnd end = ends_[nextEnd_];
  lineAscii_ = !end.highBefore();
  const size_t at = end.at();
  // The walk above has no bound of its own, so the list must close with an entry at or past the
  // block's end; such an entry means no break is left.
  return at < end_ ? block_ + at : nullptr;
}

// `length` excludes the break and `consumed` includes it: "abc" with CR LF has length 3 and
// consumes 5.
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
  size_t passed = 0;
  bool carrying = false;
  lineAscii_ = false;
  lineInBlock_ = false;
  line_ = carry_.view();
  for (;;) {
    if (next_ == end_ && !fill()) {
      // Unended only if something was gathered; the empty text given at the end of the input is
      // not an unfinished line.
      unended_ = carrying;
      return carrying ? carriedLine() : line_ = std::string_view();
    }
    const char* start = block_ + next_;
    const size_t available = end_ - next_;
    const char* hit = findLineBreak();
    if (!hit) {
      carry_.append(start, available);
      carrying = true;
      next_ = end_;
      passed += available;
      // Only stretches running to the block's end are counted, so the limit is tested once per
      // block and can be overshot by nearly a block.
      if (passed > passOverAtMost_) [[unlikely]] {
        gaveUp_ = true;
        return carriedLine();
      }
      continue;
    }
    const size_t length = size_t(hit - start);
    if (*hit == kEndMark && endMarkIsCharacter_) {
      carry_.append(start, length + 1);
      carrying = true;
      next_ += length + 1;
      continue;
    }
    // Only LF or a 0x1A that ends lines gets past this test, each a one-byte break.
    if (*hit != kCr) return finishLine(start, length, length + 1, carrying);
    const bool markEnds = !endMarkIsCharacter_;
    // With "ab", CR, "cd", LF, the first pass gathers "ab" and skips three bytes, and the next one
    // finishes "abcd".
    if (length + 1 < available) {
      const char after = start[length + 1];
      if (after == kLf || (after == kEndMark && markEnds))
        return finishLine(start, length, length + 2, carrying);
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
    if (!fill()) {
      unended_ = true;
      return carriedLine();
    }
    // The second half of a break split between blocks is consumed here, or it would be read as an
    // extra empty line. With any other byte the loop goes on and the CR stays dropped.
    if (block_[0] == kLf || (block_[0] == kEndMark && markEnds)) {
      next_ = 1;
      return carriedLine();
    }
  }
}

}  // namespace logsifter::records
