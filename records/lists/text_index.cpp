#include "records/lists/text_index.h"

#include <algorithm>
#include <cstring>

#include "records/bytes/byte_scan.h"
#include "records/memory/huge_pages.h"

namespace logsifter::records {

namespace {

template <class T>
using Table = std::vector<T, HugePageAllocator<T>>;

}  // namespace

struct TextIndex::Tables {
  // A slot tells where its text lies, so that a lookup reads the slot and the text and nothing
  // between: in a table of millions of texts each of those is a wait for memory.
  struct Slot {
    uint32_t tag = 0;
    uint32_t numberPlusOne = 0;   // 0: empty
    uint64_t placeAndLength = 0;  // where the text begins, above its length or kLongText
  };
  static constexpr uint64_t kLongText = 0xFFFF;
  static uint64_t PlaceAndLength(uint64_t place, size_t length) {
    return place << 16 | std::min<uint64_t>(length, kLongText);
  }
  // A slot's place starts from its tag, so that the table grows without reading a text again.
  static uint32_t TagOf(uint64_t hash) { return uint32_t(hash >> 32); }

  bool holds(const Slot& slot, std::string_view wanted) const {
    const uint64_t place = slot.placeAndLength >> 16;
    uint64_t length = slot.placeAndLength & kLongText;
    if (length == kLongText) length = offsets[slot.numberPlusOne] - place;
    // An empty text may have no bytes at all to compare.
    return length == wanted.size() &&
           (wanted.empty() || std::memcmp(texts.data() + place, wanted.data(), wanted.size()) == 0);
  }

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
    if (slot.tag == tag && tables_->holds(slot, wanted)) return at;
  }
}

std::pair<uint32_t, bool> TextIndex::insert(std::string_view wanted) {
  return insert(wanted, HashBytes(wanted));
}

void TextIndex::insertAll(std::span<const std::string_view> wanted) {
  // Each text's slot is fetched a few texts before it is looked up, and the text that slot holds
  // a few texts later: the waits for memory of several lookups overlap, a steady number at a
  // time, instead of following one another.
  constexpr size_t kSlotAhead = 16;
  constexpr size_t kTextAhead = 8;
  constexpr size_t kRing = 16;  // the hashes of the texts from the one looked up to kSlotAhead on
  uint64_t hashes[kRing];
  const Tables& tables = *tables_;
  const auto homeSlot = [&](size_t i) -> const Tables::Slot& {
    return tables.slots[Tables::TagOf(hashes[i % kRing]) & (tables.slots.size() - 1)];
  };
  const size_t count = wanted.size();
  for (size_t i = 0; i < std::min(count, kSlotAhead); ++i) {
    hashes[i] = HashBytes(wanted[i]);
    __builtin_prefetch(&homeSlot(i));
  }
  for (size_t i = 0; i < count; ++i) {
    if (i + kTextAhead < count) {
      const Tables::Slot& slot = homeSlot(i + kTextAhead);
      if (slot.numberPlusOne != 0)
        __builtin_prefetch(tables.texts.data() + (slot.placeAndLength >> 16));
    }
    const uint64_t hash = hashes[i % kRing];
    if (i + kSlotAhead < count) {
      hashes[(i + kSlotAhead) % kRing] = HashBytes(wanted[i + kSlotAhead]);
      __builtin_prefetch(&homeSlot(i + kSlotAhead));
    }
    insert(wanted[i], hash);
  }
}

std::pair<uint32_t, bool> TextIndex::insert(std::string_view wanted, uint64_t hash) {
  size_t at = probe(wanted, hash);
  if (tables_->slots[at].numberPlusOne != 0) return {tables_->slots[at].numberPlusOne - 1, false};
  if ((size() + 1) * 2 > tables_->slots.size()) {
    grow();
    at = probe(wanted, hash);
  }
  const uint32_t number = uint32_t(size());
  tables_->slots[at] = {Tables::TagOf(hash), number + 1,
                        Tables::PlaceAndLength(tables_->texts.size(), wanted.size())};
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

void TextIndex::appendNew(std::string_view text) {
  tables_->texts.insert(tables_->texts.end(), text.begin(), text.end());
  tables_->offsets.push_back(tables_->texts.size());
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
