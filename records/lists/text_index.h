#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/files/huge_pages.h"

namespace records {

// Texts compared by their exact bytes, each numbered in the order it was first added.
//
// The table holds only a tag of each text's hash and its number, eight bytes a slot, so that it
// stays small enough for the processor's caches; the texts lie in the order they were added, so
// that the keys of one stretch of a log lie together.
class TextIndex {
 public:
  TextIndex();
  // The number of `text`, and whether this call added it.
  std::pair<uint32_t, bool> insert(std::string_view text);
  // Adds each of up to kBatch texts, as insert does.
  static constexpr size_t kBatch = 32;
  void insertAll(std::span<const std::string_view> texts);
  // The number of `text`, or -1 when it was never added.
  int64_t find(std::string_view text) const;
  size_t size() const { return offsets_.size() - 1; }
  // The text added as `number`.
  std::string_view text(uint32_t number) const {
    return {texts_.data() + offsets_[number], offsets_[number + 1] - offsets_[number]};
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t numberPlusOne = 0;  // 0: empty
  };

  // A slot's place starts from its tag, so that the table grows without reading a text again.
  static uint32_t TagOf(uint64_t hash) { return uint32_t(hash >> 32); }
  size_t probe(std::string_view text, uint64_t hash) const;
  std::pair<uint32_t, bool> insert(std::string_view text, uint64_t hash);
  void grow();

  template <class T>
  using Table = std::vector<T, HugePageAllocator<T>>;
  Table<Slot> slots_;
  Table<char> texts_;
  Table<uint64_t> offsets_;  // where each text begins, and one past the last
};

}  // namespace records
