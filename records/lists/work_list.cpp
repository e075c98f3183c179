/*
 * Collects texts without duplicates and sorts them once, on saving. An added text is looked up by
 * its exact bytes, then by its first key, and by its whole key only if that first key is shared; a
 * repeat at the first or last step adds no entry. Entries hold numbers into these three indexes,
 * which are compared and written in place of copies.
 */
#include "records/lists/work_list.h"

#include <algorithm>
#include <vector>

#include "records/lists/list_writer.h"
#include "records/memory/huge_pages.h"

namespace logsifter::records {

struct WorkList::Entries {
  // Indexed by the number firstKeys_ gives, which counts up from 0 with each push here. The
  // positions held go stale once save sorts the entries, so add must not follow save.
  std::vector<uint32_t, HugePageAllocator<uint32_t>> firstEntries;
  std::vector<Entry, HugePageAllocator<Entry>> entries;
};

WorkList::WorkList(const ListCollation& collation)
    : collation_(collation), entries_(std::make_unique<Entries>()) {}

WorkList::~WorkList() = default;

int WorkList::count() const {
  return int(entries_->entries.size());
}

void WorkList::add(std::string_view text) {
  const auto [textNumber, newText] = added_.insert(text);
  if (!newText) return;
  collation_.firstKey(text, key_);
  const auto [firstNumber, newFirst] = firstKeys_.insert(key_);
  if (newFirst) {
    entries_->firstEntries.push_back(uint32_t(entries_->entries.size()));
    entries_->entries.push_back({KeyBytes(key_), textNumber, firstNumber, kNoFullKey});
    return;
  }
  // Texts that share a first key differ only by hyphens or apostrophes, or compare equal: their
  // whole keys tell which. The first of them gets its whole key when a second one comes.
  Entry& first = entries_->entries[entries_->firstEntries[firstNumber]];
  if (first.fullKey == kNoFullKey) first.fullKey = addFullKey(first.text).first;
  // Copied before the push_back below, which may move the entries and leave `first` dangling.
  const uint64_t firstBytes = first.firstBytes;
  const auto [fullNumber, newFull] = addFullKey(textNumber);
  // A whole key already known means an equal entry: the earlier one stays, and its letter case
  // with it.
  if (newFull) entries_->entries.push_back({firstBytes, textNumber, firstNumber, fullNumber});
}

std::pair<uint32_t, bool> WorkList::addFullKey(uint32_t text) {
  collation_.sortKey(added_.text(text), key_);
  return fullKeys_.insert(key_);
}

bool WorkList::listedBefore(const Entry& a, const Entry& b) const {
  if (a.firstBytes != b.firstBytes) return a.firstBytes < b.firstBytes;
  if (a.firstKey != b.firstKey) return firstKeys_.text(a.firstKey) < firstKeys_.text(b.firstKey);
  // Entries that share a first key both got a whole key in add, so kNoFullKey is not used as a
  // number here.
  return fullKeys_.text(a.fullKey) < fullKeys_.text(b.fullKey);
}

void WorkList::save(const std::string& fileName, int32_t header) {
  std::sort(entries_->entries.begin(), entries_->entries.end(),
            [this](const Entry& a, const Entry& b) { return listedBefore(a, b); });
  std::vector<uint32_t> listed;
  listed.reserve(entries_->entries.size());
  for (const Entry& entry : entries_->entries) listed.push_back(entry.text);
  SaveList(fileName, header, added_, listed);
}

}  // namespace logsifter::records
