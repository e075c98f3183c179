/*
 * Maps all the blocks in one piece and unmaps them together, so no block's span may outlive its
 * arena.
 */
#include "records/memory/block_arena.h"

#include "records/memory/huge_pages.h"

namespace logsifter::records {

BlockArena::BlockArena(size_t blockCount, size_t blockSize)
    : mappingSize_(blockCount * blockSize),
      base_(static_cast<char*>(MapHugePages(mappingSize_))),
      blockSize_(blockSize) {}

BlockArena::~BlockArena() {
  UnmapHugePages(base_, mappingSize_);
}

}  // namespace logsifter::records
