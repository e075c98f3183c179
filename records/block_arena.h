#pragma once

#include <cstddef>
#include <span>
#include <thread>

namespace records {

// Equal blocks of memory taken from one mapping that the system may back with huge pages: the
// buffers of thousands of files written at once then cost a few page faults instead of one for
// every four kilobytes. A thread of its own has the pages made ready while the blocks' owners are
// being set up, so that their first lines do not wait for memory to be cleared.
class BlockArena {
 public:
  BlockArena(size_t blockCount, size_t blockSize);
  ~BlockArena();
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  std::span<char> block(size_t index) const { return {base_ + index * blockSize_, blockSize_}; }

 private:
  void prepare(std::stop_token stop) const;

  size_t mappingSize_;
  char* base_;
  size_t blockSize_;
  std::jthread preparing_;
};

}  // namespace records
