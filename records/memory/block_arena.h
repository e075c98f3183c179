#pragma once

#include <cstddef>
#include <span>

namespace logsifter::records {

// Equal blocks of memory taken from one mapping that the system may back with huge pages: the
// buffers of thousands of files written at once then cost a few page faults instead of one for
// every four kilobytes.
class BlockArena {
 public:
  BlockArena(size_t blockCount, size_t blockSize);
  ~BlockArena();
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  std::span<char> block(size_t index) const { return {base_ + index * blockSize_, blockSize_}; }
  size_t blockCount() const { return mappingSize_ / blockSize_; }
  size_t blockSize() const { return blockSize_; }

 private:
  size_t mappingSize_;
  char* base_;
  size_t blockSize_;
};

}  // namespace logsifter::records
