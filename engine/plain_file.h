#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace logsifter::engine {

// A regular file opened for reading where it stands, through the file-system seam: its descriptor
// owned and closed with it. Read from any byte, by any thread at once; never waited on at its
// opening (a FIFO put at the name is no file to wait for).
class PlainFile {
 public:
  explicit PlainFile(std::string file);
  ~PlainFile();
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;

  const std::string& name() const { return name_; }
  // For a reader that opens the same file anew through it, an offset of its own.
  int descriptor() const { return fd_; }
  // Its size as it stands now.
  int64_t size() const;
  // Reads `size` bytes from byte `at` onto the end of `into`: fewer at the file's end.
  void readOnto(int64_t at, size_t size, std::string& into) const;
  // The same bytes in place of what `into` held, read over it: a buffer used again is not
  // cleared first.
  void readAt(int64_t at, size_t size, std::string& into) const;

 private:
  // Reads onto `into` from its byte `had` on, over what stands there.
  void readOnto(int64_t at, size_t size, std::string& into, size_t had) const;

  const std::string name_;
  const int fd_;
};

}  // namespace logsifter::engine
