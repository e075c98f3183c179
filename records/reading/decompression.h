#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logsifter::records {

// A place in a compressed file's text where decompressing can begin without what comes before
// it: a gzip member's or zstd frame's start, or the start of a deflate block inside a member,
// whose first bits are the last `bits` of the byte before `compressed`, and which takes the text
// before it (up to 32 KiB, its `window`) as its dictionary. Read back from a kept index, a point
// is untrusted: at worst it gives other text, never more than a corrupt file would.
struct TextPoint {
  int64_t text = 0;        // its offset in the plain text
  int64_t compressed = 0;  // the compressed byte that decompressing reads next
  int bits = 0;            // 0 to 7
  std::string window;      // empty at a member's or frame's start
  static constexpr size_t kWindow = 32 * 1024;
};

// The plain bytes of a compressed log, told by its first bytes: gzip (one member or several, one
// after another) or zstd (one frame or several, skippable frames passed over). A corrupt or
// truncated stream raises the file-access error with code 13, its detail saying what was found at
// which compressed byte.
class Decompression {
 public:
  // Reads compressed bytes as read(2) does: the count, 0 at the end, -1 with errno on a failure.
  using ReadInput = std::function<ssize_t(char* buffer, size_t size)>;

  // Null when `first`, the first bytes of the file (at least 4 unless the file is shorter), are
  // of no compressed format. The decompression starts with them and reads the rest with `read`.
  static std::unique_ptr<Decompression> Of(std::string_view first, std::string fileName,
                                           ReadInput read);
  // The same, marking points (pointsMarked) at least `spacing` bytes of text apart, the first at
  // the text's start: a gzip file is decompressed by a decoder that stops at every deflate block.
  static std::unique_ptr<Decompression> Pointing(std::string_view first, std::string fileName,
                                                 ReadInput read, int64_t spacing);
  // The text from `point` on, of a file whose first bytes are `first`; `read` gives the bytes
  // from `point.compressed` on, and `before` is the byte before it (whose last bits begin a
  // deflate block). Null for a file of no compressed format.
  static std::unique_ptr<Decompression> At(std::string_view first, const TextPoint& point,
                                           char before, std::string fileName, ReadInput read);
  virtual ~Decompression() = default;

  // Up to `size` plain bytes into `buffer`; 0 after the last member or frame.
  size_t read(char* buffer, size_t size);
  // The compressed bytes taken in so far.
  int64_t consumed() const { return consumed_ - int64_t(pending_); }
  // Starts again from the file's first byte, which the next `read` of input gives again.
  void restart();
  // The points marked since the last call, in order; on any thread, while another reads.
  std::vector<TextPoint> takePoints();

 protected:
  Decompression(std::string fileName, ReadInput read);
  // What one step of the format's decoder did.
  struct Step {
    ptrdiff_t taken;  // input bytes consumed; a few before the input when a unit ended there
    size_t produced;  // plain bytes written
    bool unitEnded;   // a member or frame ended exactly here
    // Where a deflate block begins here: the bits of the last byte taken that it starts with.
    int blockBits = -1;
  };
  virtual Step decode(const char* input, size_t inputSize, char* output, size_t outputSize) = 0;
  virtual void resetDecoder() = 0;
  // True when `input` can begin a new member or frame.
  virtual bool beginsUnit(std::string_view input) const = 0;
  // Fails when the member or frame that `input` begins asks for more than this machine gives.
  virtual void checkUnit(std::string_view /*input*/) const {}
  // Takes up decoding inside a member at `point`, whose first bits are in `before`; true where
  // the format has such points. A zstd file is resumed at a frame's start only: the point's window
  // would be no frame's.
  virtual bool resumeInside(const TextPoint& /*point*/, char /*before*/) { return false; }
  [[noreturn]] void corrupt(const char* what) const;
  // The file-access error of code 13, the detail saying what was found where.
  [[noreturn]] void fail(const std::string& what) const;

 private:
  // The decoder of the format that `first` begins: for gzip, one that stops at every deflate
  // block where `blockStops`.
  static std::unique_ptr<Decompression> DecoderOf(std::string_view first, bool blockStops,
                                                  std::string fileName, ReadInput read);
  // Of or Pointing: the decoder of the format that `first` begins, given those bytes.
  static std::unique_ptr<Decompression> Begun(std::string_view first, std::string fileName,
                                              ReadInput read, int64_t spacing);
  // Reads more input after what is pending; marks the end of the file when there is none.
  void refillInput();
  // What a pointing decompression keeps: the text's last bytes, and a point where due.
  void keepWindow(const char* text, size_t size);
  void markPoint(int bits, bool unitStart);

  std::string fileName_;
  ReadInput readInput_;
  std::unique_ptr<char[]> input_;
  size_t start_ = 0;
  size_t pending_ = 0;
  int64_t consumed_ = 0;  // bytes read from the file, pending ones included
  bool inputEnded_ = false;
  bool insideUnit_ = false;
  bool finished_ = false;
  // Marking points: their spacing (none at 0), the text's bytes so far and its last 32 KiB in a
  // ring, and the points not yet taken.
  int64_t spacing_ = 0;
  int64_t text_ = 0;
  int64_t lastPoint_ = -1;
  std::unique_ptr<char[]> ring_;
  size_t ringAt_ = 0;
  size_t ringFill_ = 0;
  std::mutex pointsMutex_;
  std::vector<TextPoint> points_;
};

// The name the outputs of a log derive from: a compressed log's name without its ".gz" or ".zst".
// Only a file whose content is compressed loses the suffix; a pipe is taken at its name's word.
// True when a file's first bytes begin a gzip or zstd stream.
bool BeginsCompressedText(std::string_view first);

std::string PlainLogName(std::string_view fileName);

}  // namespace logsifter::records
