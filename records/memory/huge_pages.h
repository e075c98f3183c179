#pragma once

#include <cstddef>
#include <new>

namespace logsifter::records {

// Memory that the system may back with 2 MiB pages. On machines where every first touch of a
// 4 KiB page is costly, a table that grows to megabytes pays a few page faults instead of
// thousands. Pages never touched are never taken.
void* MapHugePages(size_t size);
void UnmapHugePages(void* data, size_t size);

// An allocator for containers that may grow large: from 64 KiB on, their storage is mapped
// as above; smaller ones come from the heap.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t kLarge = size_t(64) << 10;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t size = n * sizeof(T);
    return static_cast<T*>(size < kLarge ? ::operator new(size) : MapHugePages(size));
  }
  void deallocate(T* data, size_t n) {
    const size_t size = n * sizeof(T);
    size < kLarge ? ::operator delete(data) : UnmapHugePages(data, size);
  }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

}  // namespace logsifter::records
