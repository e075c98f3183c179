/*
 * Maps anonymous memory aligned to huge pages and advises the kernel to back it with them.
 */
#include "records/memory/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace logsifter::records {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t RoundedUp(size_t size) {
  // The mask works because kHugePage is a power of two: 3 MiB becomes 4 MiB, and 4 MiB stays as it
  // is.
  return (size + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* MapHugePages(size_t size) {
  const size_t length = RoundedUp(size);
  // Huge pages start on a huge-page boundary: map more, then give back what lies outside it.
  void* mapping =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(mapping);
  char* const base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) &
                                             ~(kHugePage - 1));
  if (base > start) munmap(start, size_t(base - start));
  // Never empty, as base lies less than one huge page above start.
  munmap(base + length, size_t(start + length + kHugePage - (base + length)));
  // Only advice: if it is refused, the memory still works with ordinary pages.
  madvise(base, length, MADV_HUGEPAGE);
  return base;
}

void UnmapHugePages(void* data, size_t size) {
  // Rounds as MapHugePages does, so it needs the size asked for there.
  munmap(data, RoundedUp(size));
}

}  // namespace logsifter::records
