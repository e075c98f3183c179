#pragma once

#include <cstddef>
#include <span>
#include <thread>

namespace records {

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
  // Has the system make every page ready on a thread of its own, so that the first use of a block
  // does not wait for its memory to be cleared. The blocks may be used meanwhile.
  void prepareAhead();

 private:
  void prepare(std::stop_token stop) const;

  size_t mappingSize_;
  char* base_;
  size_t blockSize_;
  std::jthread preparing_;  // not started unless asked to prepare ahead
};

}  // namespace records
