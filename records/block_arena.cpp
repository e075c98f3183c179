#include "records/block_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace records {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

BlockArena::BlockArena(size_t blockCount, size_t blockSize)
    : mappingSize_(blockCount * blockSize + kHugePage), blockSize_(blockSize) {
  mapping_ =
      mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::bad_alloc();
  // Huge pages start on a huge-page boundary; pages never touched are never taken.
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapping_);
  base_ = reinterpret_cast<char*>((start + kHugePage - 1) & ~(kHugePage - 1));
  madvise(base_, blockCount * blockSize, MADV_HUGEPAGE);
}

BlockArena::~BlockArena() {
  munmap(mapping_, mappingSize_);
}

}  // namespace records
