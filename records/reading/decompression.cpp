#include "records/reading/decompression.h"

#include <isa-l/igzip_lib.h>
// The frame header is read to tell a window too large from corrupt data.
#define ZSTD_STATIC_LINKING_ONLY
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "records/names/output_names.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"

namespace logsifter::records {

namespace {

constexpr size_t kInputSize = 256 * 1024;
// Bytes kept before the unread input: a gzip member's end may be found a few bytes after the
// input the decoder took, and the next member starts there.
constexpr size_t kKeptBehind = 8;
// Enough bytes to hold the header of a member or frame, which tells what it asks for.
constexpr size_t kLongestUnitHeader = 18;

bool StartsWith(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic;
}

constexpr std::string_view kGzipMagic("\x1F\x8B", 2);
constexpr std::string_view kZstdMagic("\x28\xB5\x2F\xFD", 4);
// A skippable frame: 0x184D2A50 to 0x184D2A5F, least significant byte first. Parallel compressors
// write one before their frames; the decoder passes over them.
constexpr std::string_view kSkippableMagicEnd("\x2A\x4D\x18", 3);

bool BeginsZstdFrame(std::string_view bytes) {
  return StartsWith(bytes, kZstdMagic) ||
         (bytes.size() >= 4 && (uint8_t(bytes[0]) & 0xF0) == 0x50 &&
          bytes.substr(1, 3) == kSkippableMagicEnd);
}

// The largest window a zstd frame may ask for: a share of the machine's memory, at least what
// the format's reference decoder allows without asking and at most what it allows at all.
int ZstdWindowLogLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  const uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
  int log = ZSTD_WINDOWLOG_LIMIT_DEFAULT;
  while (log < ZSTD_WINDOWLOG_MAX && (uint64_t(1) << (log + 1)) <= memory / 8) ++log;
  return log;
}

// The window a zstd frame that `input` begins asks for; 0 for a skippable frame. Read from the
// header itself: the library refuses to read a header whose window is past its own largest.
uint64_t FrameWindowSize(std::string_view input) {
  if (!StartsWith(input, kZstdMagic) || input.size() < 6) return 0;
  const auto descriptor = uint8_t(input[4]);
  const bool singleSegment = (descriptor & 0x20) != 0;
  if (singleSegment) {
    ZSTD_frameHeader header{};
    const bool read = ZSTD_getFrameHeader(&header, input.data(), input.size()) == 0;
    return read ? header.windowSize : 0;
  }
  const auto window = uint8_t(input[5]);
  const uint64_t base = uint64_t(1) << (10 + (window >> 3));
  return base + base / 8 * (window & 7);
}

std::string MegabytesText(uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

class Gzip : public Decompression {
 public:
  Gzip(std::string fileName, ReadInput read) : Decompression(std::move(fileName), std::move(read)) {
    isal_inflate_init(&state_);
  }

 private:
  Step decode(const char* input, size_t inputSize, char* output, size_t outputSize) override {
    state_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(input));
    state_.avail_in = uint32_t(inputSize);
    state_.next_out = reinterpret_cast<uint8_t*>(output);
    state_.avail_out = uint32_t(outputSize);
    const int result = isal_inflate(&state_);
    if (result < 0 || result == ISAL_NEED_DICT) corrupt("corrupt compressed data");
    Step step{ptrdiff_t(inputSize - state_.avail_in), outputSize - state_.avail_out, false};
    if (state_.block_state == ISAL_BLOCK_FINISH) {
      // The decoder reads whole words: the bytes of the next member it took are given back.
      step.taken -= ptrdiff_t(state_.read_in_length / 8);
      step.unitEnded = true;
    }
    return step;
  }
  void resetDecoder() override {
    isal_inflate_reset(&state_);
    state_.crc_flag = ISAL_GZIP;
  }
  bool beginsUnit(std::string_view input) const override { return StartsWith(input, kGzipMagic); }

  inflate_state state_{};
};

// Gzip by zlib, stopping at every deflate block so that points can be marked there; also the
// decoder of a member resumed at a point, as raw deflate primed with the point's bits and window,
// its trailer passed over by hand, the members after it as gzip again.
class ZlibGzip : public Decompression {
 public:
  ZlibGzip(std::string fileName, ReadInput read)
      : Decompression(std::move(fileName), std::move(read)) {
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibGzip() override { inflateEnd(&stream_); }

  // Inside a member, at a deflate block: the byte before it holds its first `bits`.
  bool resumeInside(const TextPoint& point, char before) override {
    inflateReset2(&stream_, -15);
    raw_ = true;
    if (point.bits > 0) inflatePrime(&stream_, point.bits, uint8_t(before) >> (8 - point.bits));
    const std::string_view window = std::string_view(point.window).substr(0, TextPoint::kWindow);
    inflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(window.data()),
                         uInt(window.size()));
    return true;
  }

 private:
  static constexpr int kTrailerSize = 8;

  Step decode(const char* input, size_t inputSize, char* output, size_t outputSize) override {
    if (trailerLeft_ > 0) {
      const int passed = int(std::min<size_t>(size_t(trailerLeft_), inputSize));
      trailerLeft_ -= passed;
      return {ptrdiff_t(passed), 0, trailerLeft_ == 0};
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
    stream_.avail_in = uInt(std::min<size_t>(inputSize, UINT32_MAX));
    stream_.next_out = reinterpret_cast<Bytef*>(output);
    stream_.avail_out = uInt(std::min<size_t>(outputSize, UINT32_MAX));
    const uInt inputGiven = stream_.avail_in;
    const uInt outputGiven = stream_.avail_out;
    const int result = inflate(&stream_, Z_BLOCK);
    if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_STREAM_ERROR)
      corrupt("corrupt compressed data");
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    Step step{ptrdiff_t(inputGiven - stream_.avail_in), outputGiven - stream_.avail_out, false};
    if (result == Z_STREAM_END) {
      if (!raw_) return step.unitEnded = true, step;
      // A resumed member's trailer follows its last block.
      const int passed = int(std::min<uInt>(kTrailerSize, stream_.avail_in));
      step.taken += passed;
      trailerLeft_ = kTrailerSize - passed;
      step.unitEnded = trailerLeft_ == 0;
      return step;
    }
    // Past an end of block (or a member's header), and not in the member's last block.
    if ((stream_.data_type & 128) && !(stream_.data_type & 64))
      step.blockBits = stream_.data_type & 7;
    return step;
  }
  void resetDecoder() override {
    inflateReset2(&stream_, 15 + 16);
    raw_ = false;
  }
  bool beginsUnit(std::string_view input) const override { return StartsWith(input, kGzipMagic); }

  z_stream stream_{};
  bool raw_ = false;
  int trailerLeft_ = 0;
};

class Zstd : public Decompression {
 public:
  Zstd(std::string fileName, ReadInput read)
      : Decompression(std::move(fileName), std::move(read)),
        context_(ZSTD_createDCtx()),
        windowLogLimit_(ZstdWindowLogLimit()) {
    ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, windowLogLimit_);
  }
  ~Zstd() override { ZSTD_freeDCtx(context_); }

 private:
  Step decode(const char* input, size_t inputSize, char* output, size_t outputSize) override {
    ZSTD_inBuffer in{input, inputSize, 0};
    ZSTD_outBuffer out{output, outputSize, 0};
    const size_t result = ZSTD_decompressStream(context_, &out, &in);
    if (ZSTD_isError(result)) corrupt("corrupt compressed data");
    return {ptrdiff_t(in.pos), out.pos, result == 0};
  }
  void resetDecoder() override { ZSTD_DCtx_reset(context_, ZSTD_reset_session_only); }
  bool beginsUnit(std::string_view input) const override { return BeginsZstdFrame(input); }
  void checkUnit(std::string_view input) const override {
    const uint64_t limit = uint64_t(1) << windowLogLimit_;
    if (const uint64_t window = FrameWindowSize(input); window > limit) {
      fail("compressed data that asks for a window of " + MegabytesText(window) +
           ", above the limit of " + MegabytesText(limit) + " on this machine,");
    }
  }

  ZSTD_DCtx* context_;
  const int windowLogLimit_;
};

}  // namespace

std::unique_ptr<Decompression> Decompression::Of(std::string_view first, std::string fileName,
                                                 ReadInput read) {
  return Begun(first, std::move(fileName), std::move(read), 0);
}

std::unique_ptr<Decompression> Decompression::Pointing(std::string_view first, std::string fileName,
                                                       ReadInput read, int64_t spacing) {
  return Begun(first, std::move(fileName), std::move(read), spacing);
}

std::unique_ptr<Decompression> Decompression::DecoderOf(std::string_view first, bool blockStops,
                                                        std::string fileName, ReadInput read) {
  if (StartsWith(first, kGzipMagic) && blockStops)
    return std::make_unique<ZlibGzip>(std::move(fileName), std::move(read));
  if (StartsWith(first, kGzipMagic))
    return std::make_unique<Gzip>(std::move(fileName), std::move(read));
  if (BeginsZstdFrame(first)) return std::make_unique<Zstd>(std::move(fileName), std::move(read));
  return nullptr;
}

std::unique_ptr<Decompression> Decompression::Begun(std::string_view first, std::string fileName,
                                                    ReadInput read, int64_t spacing) {
  std::unique_ptr<Decompression> decompression =
      DecoderOf(first, spacing > 0, std::move(fileName), std::move(read));
  if (!decompression) return nullptr;
  std::memcpy(decompression->input_.get() + kKeptBehind, first.data(), first.size());
  decompression->pending_ = first.size();
  decompression->consumed_ = int64_t(first.size());
  if (spacing > 0) {
    decompression->spacing_ = spacing;
    decompression->ring_ = std::make_unique_for_overwrite<char[]>(TextPoint::kWindow);
  }
  return decompression;
}

std::unique_ptr<Decompression> Decompression::At(std::string_view first, const TextPoint& point,
                                                 char before, std::string fileName,
                                                 ReadInput read) {
  std::unique_ptr<Decompression> decompression =
      DecoderOf(first, !point.window.empty(), std::move(fileName), std::move(read));
  if (!decompression) return nullptr;
  if (!point.window.empty())
    decompression->insideUnit_ = decompression->resumeInside(point, before);
  decompression->consumed_ = point.compressed;
  decompression->text_ = point.text;
  return decompression;
}

std::vector<TextPoint> Decompression::takePoints() {
  const std::lock_guard lock(pointsMutex_);
  return std::exchange(points_, {});
}

void Decompression::keepWindow(const char* text, size_t size) {
  text_ += int64_t(size);
  if (size >= TextPoint::kWindow) {
    std::memcpy(ring_.get(), text + size - TextPoint::kWindow, TextPoint::kWindow);
    ringAt_ = 0;
    ringFill_ = TextPoint::kWindow;
    return;
  }
  const size_t first = std::min(size, TextPoint::kWindow - ringAt_);
  std::memcpy(ring_.get() + ringAt_, text, first);
  std::memcpy(ring_.get(), text + first, size - first);
  ringAt_ = (ringAt_ + size) % TextPoint::kWindow;
  ringFill_ = std::min(TextPoint::kWindow, ringFill_ + size);
}

void Decompression::markPoint(int bits, bool unitStart) {
  if (lastPoint_ >= 0 && text_ - lastPoint_ < spacing_) return;
  TextPoint point{text_, consumed(), bits, {}};
  if (!unitStart) {
    // The ring's bytes in order: the oldest stand at ringAt_ once it is full.
    const size_t oldest = ringFill_ == TextPoint::kWindow ? ringAt_ : 0;
    point.window.assign(ring_.get() + oldest, ringFill_ - oldest);
    point.window.append(ring_.get(), oldest);
  }
  lastPoint_ = text_;
  const std::lock_guard lock(pointsMutex_);
  points_.push_back(std::move(point));
}

Decompression::Decompression(std::string fileName, ReadInput read)
    : fileName_(std::move(fileName)),
      readInput_(std::move(read)),
      input_(std::make_unique_for_overwrite<char[]>(kKeptBehind + kInputSize)),
      start_(kKeptBehind) {}

size_t Decompression::read(char* buffer, size_t size) {
  size_t produced = 0;
  while (produced < size && !finished_) {
    if (!insideUnit_) {
      // Between members: the input ends here, or the next one begins, with its header whole.
      while (pending_ < kLongestUnitHeader && !inputEnded_) refillInput();
      if (pending_ == 0) {
        finished_ = true;
        break;
      }
      const std::string_view unit(input_.get() + start_, pending_);
      if (!beginsUnit(unit)) corrupt("data that is not compressed");
      checkUnit(unit);
      if (spacing_ > 0) markPoint(0, true);
      resetDecoder();
      insideUnit_ = true;
    }
    const Step step = decode(input_.get() + start_, pending_, buffer + produced, size - produced);
    start_ = size_t(ptrdiff_t(start_) + step.taken);
    pending_ = size_t(ptrdiff_t(pending_) - step.taken);
    if (spacing_ > 0) {
      keepWindow(buffer + produced, step.produced);
      if (step.blockBits >= 0 && !step.unitEnded) markPoint(step.blockBits, false);
    }
    produced += step.produced;
    if (step.unitEnded) {
      insideUnit_ = false;
      continue;
    }
    const bool stalled = step.taken == 0 && step.produced == 0;
    if (pending_ == 0 || stalled) {
      if (produced == size) break;  // more input when more output is asked for
      if (inputEnded_) corrupt("compressed data cut short");
      refillInput();
    }
  }
  return produced;
}

void Decompression::refillInput() {
  char* const base = input_.get();
  // The unread input moves to the front, with the few bytes before it.
  const size_t behind = std::min(start_, kKeptBehind);
  std::memmove(base + kKeptBehind - behind, base + start_ - behind, behind + pending_);
  start_ = kKeptBehind;
  const ssize_t n = readInput_(base + start_ + pending_, kInputSize - pending_);
  if (n < 0) throw FileAccessError(CodeForErrno(errno, fileName_));
  if (n == 0) inputEnded_ = true;
  pending_ += size_t(n);
  consumed_ += n;
}

void Decompression::restart() {
  start_ = kKeptBehind;
  pending_ = 0;
  consumed_ = 0;
  inputEnded_ = false;
  insideUnit_ = false;
  finished_ = false;
  text_ = 0;
  lastPoint_ = -1;
  ringAt_ = ringFill_ = 0;
  const std::lock_guard lock(pointsMutex_);
  points_.clear();
}

void Decompression::corrupt(const char* what) const {
  fail(what);
}

void Decompression::fail(const std::string& what) const {
  throw FileAccessError::Detailed(code::kInvalidData,
                                  what + " at byte " + std::to_string(consumed()));
}

namespace {

// Whether the file's first bytes begin a compressed format; a pipe, whose bytes cannot be looked at
// without taking them, is told by its name.
bool HoldsCompressedText(const std::string& fileName) {
  FileSystem& fs = CurrentFileSystem();
  // A pipe is never opened here: its writer would take this opening for its reader's.
  struct stat named {};
  if (fs.stat(fileName.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return true;
  const int fd = fs.open(fileName.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  char first[4];
  const ssize_t n = fs.pread(fd, first, sizeof first, 0);
  fs.close(fd);
  return BeginsCompressedText({first, n > 0 ? size_t(n) : 0});
}

}  // namespace

bool BeginsCompressedText(std::string_view first) {
  return StartsWith(first, kGzipMagic) || BeginsZstdFrame(first);
}

std::string PlainLogName(std::string_view fileName) {
  const std::optional<std::string> plain = WithoutCompressionSuffix(fileName);
  return plain && HoldsCompressedText(std::string(fileName)) ? *plain : std::string(fileName);
}

}  // namespace logsifter::records
