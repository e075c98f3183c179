#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace logsifter::records {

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
  virtual ~Decompression() = default;

  // Up to `size` plain bytes into `buffer`; 0 after the last member or frame.
  size_t read(char* buffer, size_t size);
  // The compressed bytes taken in so far.
  int64_t consumed() const { return consumed_ - int64_t(pending_); }
  // Starts again from the file's first byte, which the next `read` of input gives again.
  void restart();

 protected:
  Decompression(std::string fileName, ReadInput read);
  // What one step of the format's decoder did.
  struct Step {
    ptrdiff_t taken;  // input bytes consumed; a few before the input when a unit ended there
    size_t produced;  // plain bytes written
    bool unitEnded;   // a member or frame ended exactly here
  };
  virtual Step decode(const char* input, size_t inputSize, char* output, size_t outputSize) = 0;
  virtual void resetDecoder() = 0;
  // True when `input` can begin a new member or frame.
  virtual bool beginsUnit(std::string_view input) const = 0;
  // Fails when the member or frame that `input` begins asks for more than this machine gives.
  virtual void checkUnit(std::string_view /*input*/) const {}
  [[noreturn]] void corrupt(const char* what) const;
  // The file-access error of code 13, the detail saying what was found where.
  [[noreturn]] void fail(const std::string& what) const;

 private:
  // Reads more input after what is pending; marks the end of the file when there is none.
  void refillInput();

  std::string fileName_;
  ReadInput readInput_;
  std::unique_ptr<char[]> input_;
  size_t start_ = 0;
  size_t pending_ = 0;
  int64_t consumed_ = 0;  // bytes read from the file, pending ones included
  bool inputEnded_ = false;
  bool insideUnit_ = false;
  bool finished_ = false;
};

// The name the outputs of a log derive from: a compressed log's name without its ".gz" or ".zst".
// Only a file whose content is compressed loses the suffix; a pipe is taken at its name's word.
// True when a file's first bytes begin a gzip or zstd stream.
bool BeginsCompressedText(std::string_view first);

std::string PlainLogName(std::string_view fileName);

}  // namespace logsifter::records
