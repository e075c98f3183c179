#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "records/bytes/byte_scan.h"
#include "records/bytes/content_hash.h"
#include "records/bytes/utf8.h"
#include "records/memory/block_arena.h"
#include "records/reading/decompression.h"

namespace logsifter::records {

// Reads a file's blocks (or the plain text of a compressed one) in order on a thread of its own, a
// few blocks ahead of the one in use, so that the system's copy of the next block overlaps the work
// on this one. The same thread lists where each block's lines may end, while the block is still in
// its processor's cache.
class ReadAhead {
 public:
  struct Block {
    const char* data = nullptr;
    size_t size = 0;  // 0 at the end of the file
    int error = 0;    // the errno of a failed read; nothing follows it
    // Where the block's lines may end, as ListLineEnds gives them (`entries` of them, the last
    // the block's size), and room beside them for the UTF-16 units before each
    // (CountUnitsAtLineEnds): counted here when blocks read before are still waiting to be taken,
    // by the line reader otherwise. Not listed for a compressed file, whose line reader lists its
    // blocks itself.
    const LineEnd* ends = nullptr;
    size_t entries = 0;
    UnitsAtEnd* units = nullptr;
    bool unitsCounted = false;
    // A compressed file: the compressed bytes taken in up to the block's end.
    int64_t consumed = 0;
    // A failure of the decompression; nothing follows it.
    std::exception_ptr failure;
  };

  // Reads the plain text of `decompression` where it is given, else the file's bytes; hashes what
  // it reads in `hash` where it is given, on its own thread.
  // Where `listsLines` is false, blocks go without their line ends listed.
  ReadAhead(int fd, size_t blockSize, Decompression* decompression, ContentHash* hash,
            bool listsLines);
  // Stops reading and waits for the thread; blocks read and not taken are dropped.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block. The block taken before it is handed back to be filled again.
  Block next();

 private:
  static constexpr size_t kDepth = 4;

  void readBlocks();
  // `read` with the list of its line ends, kept in `slot`, and their units when the line reader
  // has blocks waiting: the counting goes to the thread that has time for it.
  Block listed(Block read, size_t slot);

  int fd_;
  size_t blockSize_;
  Decompression* decompression_;
  ContentHash* hash_;
  const bool listsLines_;
  BlockArena buffers_;  // kDepth blocks
  // The lists of line ends and units of each block, room for a line a byte: in pages of the
  // usual size, of which a block's lists touch few, left unwritten until listed.
  std::unique_ptr<LineEnd[]> ends_;
  std::unique_ptr<UnitsAtEnd[]> units_;
  std::vector<Block> blocks_;  // one a buffer, in ring order
  size_t filled_ = 0;          // blocks read, all told
  size_t taken_ = 0;           // blocks handed out, all told
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread reader_;
};

}  // namespace logsifter::records
