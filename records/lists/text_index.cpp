#include "records/lists/text_index.h"

#include <algorithm>

#include "records/bytes/byte_scan.h"
#include "records/memory/huge_pages.h"

namespace logsifter::records {

namespace {

template <class T>
using Table = std::vector<T, HugePageAllocator<T>>;

}  // namespace

struct TextIndex::Tables {
  struct Slot {
    uint32_t tag = 0;
    uint32_t numberPlusOne = 0;  // 0: empty
  };
  // A slot's place starts from its tag, so that the table grows without reading a text again.
  static uint32_t TagOf(uint64_t hash) { return uint32_t(hash >> 32); }

  Table<Slot> slots = Table<Slot>(64);
  Table<char> texts;
  Table<uint64_t> offsets = {0};  // where each text begins, and one past the last
};

TextIndex::TextIndex() : tables_(std::make_unique<Tables>()) {}

TextIndex::~TextIndex() = default;

size_t TextIndex::size() const {
  return tables_->offsets.size() - 1;
}

std::string_view TextIndex::text(uint32_t number) const {
  const Table<uint64_t>& offsets = tables_->offsets;
  return {tables_->texts.data() + offsets[number], offsets[number + 1] - offsets[number]};
}

std::string_view TextIndex::allTexts() const {
  return {tables_->texts.data(), tables_->offsets.back()};
}

void TextIndex::prefetchPlace(uint32_t number) const {
  __builtin_prefetch(&tables_->offsets[number]);
}

void TextIndex::prefetchText(uint32_t number) const {
  __builtin_prefetch(tables_->texts.data() + tables_->offsets[number]);
}

size_t TextIndex::probe(std::string_view wanted, uint64_t hash) const {
  const size_t mask = tables_->slots.size() - 1;
  const uint32_t tag = Tables::TagOf(hash);
  for (size_t at = tag & mask;; at = (at + 1) & mask) {
    const Tables::Slot& slot = tables_->slots[at];
    if (slot.numberPlusOne == 0) return at;
    if (slot.tag == tag && text(slot.numberPlusOne - 1) == wanted) return at;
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
  const size_t mask = tables_->slots.size() - 1;
  for (size_t i = 0; i < count; ++i) {
    hashes[i] = HashBytes(wanted[i]);
    __builtin_prefetch(&tables_->slots[Tables::TagOf(hashes[i]) & mask]);
  }
  for (size_t i = 0; i < count; ++i) {
    const Tables::Slot& slot = tables_->slots[Tables::TagOf(hashes[i]) & mask];
    if (slot.numberPlusOne != 0) __builtin_prefetch(&tables_->offsets[slot.numberPlusOne - 1]);
  }
  for (size_t i = 0; i < count; ++i) {
    const Tables::Slot& slot = tables_->slots[Tables::TagOf(hashes[i]) & mask];
    if (slot.numberPlusOne != 0)
      __builtin_prefetch(tables_->texts.data() + tables_->offsets[slot.numberPlusOne - 1]);
  }
  for (size_t i = 0; i < count; ++i) insert(wanted[i], hashes[i]);
}

std::pair<uint32_t, bool> TextIndex::insert(std::string_view wanted, uint64_t hash) {
  size_t at = probe(wanted, hash);
  if (tables_->slots[at].numberPlusOne != 0) return {tables_->slots[at].numberPlusOne - 1, false};
  if ((size() + 1) * 2 > tables_->slots.size()) {
    grow();
    at = probe(wanted, hash);
  }
  const uint32_t number = uint32_t(size());
  tables_->slots[at] = {Tables::TagOf(hash), number + 1};
  tables_->texts.insert(tables_->texts.end(), wanted.begin(), wanted.end());
  tables_->offsets.push_back(tables_->texts.size());
  return {number, true};
}

int64_t TextIndex::find(std::string_view wanted) const {
  const Tables::Slot& slot = tables_->slots[probe(wanted, HashBytes(wanted))];
  return int64_t(slot.numberPlusOne) - 1;
}

void TextIndex::releaseLookups() {
  Table<Tables::Slot>().swap(tables_->slots);
}

void TextIndex::grow() {
  Table<Tables::Slot> old(tables_->slots.size() * 2);
  old.swap(tables_->slots);
  const size_t mask = tables_->slots.size() - 1;
  for (const Tables::Slot& slot : old) {
    if (slot.numberPlusOne == 0) continue;
    size_t at = slot.tag & mask;
    while (tables_->slots[at].numberPlusOne != 0) at = (at + 1) & mask;
    tables_->slots[at] = slot;
  }
}

}  // namespace logsifter::records
