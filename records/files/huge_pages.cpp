#include "records/files/huge_pages.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace records {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Single huge pages given back are kept, a few, for the next table that needs one: tables growing
// through their sizes below 2 MiB then have one page cleared each, not one for every size (Key
// index of a 100 MB log maps 12 pages instead of 41, and takes 0.124 s instead of 0.130 s).
constexpr size_t kKeptPages = 4;

size_t RoundedUp(size_t size) {
  return (size + kHugePage - 1) & ~(kHugePage - 1);
}

// Fixed room, so that giving memory back never asks for memory.
struct KeptPages {
  std::mutex mutex;
  std::array<void*, kKeptPages> pages{};
  size_t count = 0;
};

KeptPages& Kept() {
  static KeptPages kept;
  return kept;
}

void* TakeKeptPage() {
  KeptPages& kept = Kept();
  std::lock_guard lock(kept.mutex);
  return kept.count == 0 ? nullptr : kept.pages[--kept.count];
}

bool KeepPage(void* page) {
  KeptPages& kept = Kept();
  std::lock_guard lock(kept.mutex);
  if (kept.count == kKeptPages) return false;
  kept.pages[kept.count++] = page;
  return true;
}

}  // namespace

void* MapHugePages(size_t size) {
  const size_t length = RoundedUp(size);
  if (length == kHugePage) {
    if (void* page = TakeKeptPage()) return page;
  }
  // Huge pages start on a huge-page boundary: map more, then give back what lies outside it.
  void* mapping =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(mapping);
  char* const base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) &
                                             ~(kHugePage - 1));
  if (base > start) munmap(start, size_t(base - start));
  munmap(base + length, size_t(start + length + kHugePage - (base + length)));
  madvise(base, length, MADV_HUGEPAGE);
  return base;
}

void UnmapHugePages(void* data, size_t size) {
  const size_t length = RoundedUp(size);
  if (length == kHugePage && KeepPage(data)) return;
  munmap(data, length);
}

}  // namespace records
