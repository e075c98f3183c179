#include "records/lists/text_index.h"

#include <algorithm>
#include <cstring>

#include "records/files/byte_scan.h"

namespace records {

TextIndex::TextIndex() : slots_(64), offsets_{0} {}

size_t TextIndex::probe(std::string_view wanted, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = TagOf(hash);
  for (size_t at = tag & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.numberPlusOne == 0) return at;
    if (slot.tag == tag && SameBytes(text(slot.numberPlusOne - 1), wanted)) return at;
  }
}

std::pair<uint32_t, bool> TextIndex::insert(std::string_view wanted) {
  return insert(wanted, HashBytes(wanted));
}

void TextIndex::insertAll(std::span<const std::string_view> wanted) {
  // Each text's slot, then the place of the text it holds, then that text are fetched for all of
  // them before any is compared: the waits for memory overlap instead of following one another.
  uint64_t hashes[kBatch];
  const size_t count = std::min(wanted.size(), kBatch);
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < count; ++i) {
    hashes[i] = HashBytes(wanted[i]);
    __builtin_prefetch(&slots_[TagOf(hashes[i]) & mask]);
  }
  for (size_t i = 0; i < count; ++i) {
    const Slot& slot = slots_[TagOf(hashes[i]) & mask];
    if (slot.numberPlusOne != 0) __builtin_prefetch(&offsets_[slot.numberPlusOne - 1]);
  }
  for (size_t i = 0; i < count; ++i) {
    const Slot& slot = slots_[TagOf(hashes[i]) & mask];
    if (slot.numberPlusOne != 0)
      __builtin_prefetch(texts_.data() + offsets_[slot.numberPlusOne - 1]);
  }
  for (size_t i = 0; i < count; ++i) insert(wanted[i], hashes[i]);
}

std::pair<uint32_t, bool> TextIndex::insert(std::string_view wanted, uint64_t hash) {
  size_t at = probe(wanted, hash);
  if (slots_[at].numberPlusOne != 0) return {slots_[at].numberPlusOne - 1, false};
  if ((size() + 1) * 2 > slots_.size()) {
    grow();
    at = probe(wanted, hash);
  }
  const uint32_t number = uint32_t(size());
  slots_[at] = {TagOf(hash), number + 1};
  texts_.insert(texts_.end(), wanted.begin(), wanted.end());
  offsets_.push_back(texts_.size());
  return {number, true};
}

int64_t TextIndex::find(std::string_view wanted) const {
  const Slot& slot = slots_[probe(wanted, HashBytes(wanted))];
  return int64_t(slot.numberPlusOne) - 1;
}

void TextIndex::grow() {
  Table<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.numberPlusOne == 0) continue;
    size_t at = slot.tag & mask;
    while (slots_[at].numberPlusOne != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

}  // namespace records
