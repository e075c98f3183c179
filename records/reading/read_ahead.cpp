#include "records/reading/read_ahead.h"

#include <cerrno>

#include "records/bytes/byte_scan.h"
#include "records/bytes/utf8.h"
#include "records/system/file_system.h"

namespace logsifter::records {

ReadAhead::ReadAhead(int fd, size_t blockSize, Decompression* decompression, ContentHash* hash,
                     bool listsLines)
    : fd_(fd),
      blockSize_(blockSize),
      decompression_(decompression),
      hash_(hash),
      listsLines_(listsLines),
      buffers_(kDepth, blockSize),
      ends_(listsLines ? new LineEnd[kDepth * (blockSize + 1)] : nullptr),
      units_(listsLines ? new UnitsAtEnd[kDepth * (blockSize + 1)] : nullptr),
      blocks_(kDepth) {
  reader_ = std::thread(&ReadAhead::readBlocks, this);
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void ReadAhead::readBlocks() {
  FileSystem& fs = CurrentFileSystem();
  for (size_t block = 0;; ++block) {
    {
      std::unique_lock lock(mutex_);
      // The buffer of `block` is free once the block that used it before has been passed on.
      changed_.wait(lock, [&] { return stopping_ || block < taken_ + kDepth - 1; });
      if (stopping_) return;
    }
    char* buffer = buffers_.block(block % kDepth).data();
    ssize_t n = 0;
    Block read;
    try {
      n = decompression_ ? ssize_t(decompression_->read(buffer, blockSize_))
                         : fs.read(fd_, buffer, blockSize_);
      read.data = buffer;
      read.size = n > 0 ? size_t(n) : 0;
      read.error = n < 0 ? errno : 0;
      // Decompressing keeps this thread busy enough: the reader of a compressed file finds its
      // line ends itself.
      if (decompression_) {
        read.consumed = decompression_->consumed();
      } else if (listsLines_) {
        read = listed(read, block % kDepth);
      }
    } catch (...) {
      read.failure = std::current_exception();
      n = -1;
    }
    {
      std::lock_guard lock(mutex_);
      blocks_[block % kDepth] = read;
      filled_ = block + 1;
    }
    changed_.notify_all();
    if (n <= 0) return;
    // Hashed once passed on, while the block is at work there: its buffer is read again only
    // after this, and the end is passed on only once every block before it is hashed.
    if (hash_) hash_->add(read.data, read.size);
  }
}

ReadAhead::Block ReadAhead::listed(Block read, size_t slot) {
  if (read.size == 0) return read;
  LineEnd* const ends = ends_.get() + slot * (blockSize_ + 1);
  read.ends = ends;
  read.entries = ListLineEnds(read.data, read.size, ends);
  read.units = units_.get() + slot * (blockSize_ + 1);
  bool blocksWaiting;
  {
    std::lock_guard lock(mutex_);
    blocksWaiting = filled_ > taken_;
  }
  if (blocksWaiting) {
    CountUnitsAtLineEnds(read.data, read.size, ends, read.entries, read.units);
    read.unitsCounted = true;
  }
  return read;
}

ReadAhead::Block ReadAhead::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return filled_ > taken_; });
  const Block block = blocks_[taken_ % kDepth];
  // The last block stays where it is: the end or the failure is answered again.
  if (block.size > 0) ++taken_;
  lock.unlock();
  changed_.notify_all();
  return block;
}

}  // namespace logsifter::records
