#include "records/block_arena.h"

#include <sys/mman.h>

#include <algorithm>

#include "records/huge_pages.h"

namespace records {

BlockArena::BlockArena(size_t blockCount, size_t blockSize)
    : mappingSize_(blockCount * blockSize),
      base_(static_cast<char*>(MapHugePages(mappingSize_))),
      blockSize_(blockSize) {}

BlockArena::~BlockArena() {
  if (preparing_.joinable()) {
    preparing_.request_stop();
    preparing_.join();
  }
  UnmapHugePages(base_, mappingSize_);
}

void BlockArena::prepareAhead() {
  preparing_ = std::jthread([this](std::stop_token stop) { prepare(stop); });
}

void BlockArena::prepare(std::stop_token stop) const {
  // A huge page at a time, so that an arena released early waits for one page at most. The
  // system fills in pages without changing what they hold, so the blocks may be in use meanwhile;
  // where it cannot, the pages are made ready at their first touch, as without this.
  constexpr size_t kStep = size_t(2) << 20;
  for (size_t at = 0; at < mappingSize_ && !stop.stop_requested(); at += kStep) {
    if (madvise(base_ + at, std::min(kStep, mappingSize_ - at), MADV_POPULATE_WRITE) != 0) return;
  }
}

}  // namespace records
