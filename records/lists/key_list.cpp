#include "records/lists/key_list.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "records/bytes/byte_scan.h"
#include "records/lists/list_writer.h"
#include "records/memory/huge_pages.h"
#include "records/memory/in_parallel.h"

namespace logsifter::records {

namespace {

// The first keys of all texts, made in parts on threads of their own: each part's keys one after
// another.
class FirstKeys {
 public:
  struct Part {
    size_t first = 0;  // the number of the first text
    std::string bytes;
    std::vector<size_t> ends;
  };

  explicit FirstKeys(size_t parts) : parts_(parts) {}
  Part& part(size_t index) { return parts_[index]; }

  std::string_view key(size_t number) const {
    const Part& part = partOf(number);
    const size_t i = number - part.first;
    const size_t begin = i == 0 ? 0 : part.ends[i - 1];
    return std::string_view(part.bytes).substr(begin, part.ends[i] - begin);
  }
  // For a walk through many keys out of their order: asks the processor to fetch where the key
  // `number` lies, and later, once that is near, the key itself.
  void prefetchPlace(size_t number) const {
    const Part& part = partOf(number);
    __builtin_prefetch(part.ends.data() + (number - part.first));
  }
  void prefetchKey(size_t number) const { __builtin_prefetch(key(number).data()); }

 private:
  const Part& partOf(size_t number) const {
    size_t index = parts_.size() - 1;
    while (parts_[index].first > number) --index;
    return parts_[index];
  }

  std::vector<Part> parts_;
};

}  // namespace

// A key by the first eight bytes of its first key, and its number.
struct ByFirstBytes {
  uint64_t firstBytes;
  uint32_t number;
};

// Sorts by the first bytes, a byte a pass from the last: keys of equal first bytes keep their
// order. A pass whose byte is the same in every key is skipped.
template <typename Keys>
void SortByFirstBytes(Keys& keys) {
  std::vector<std::array<size_t, 256>> counts(8);
  for (const ByFirstBytes& key : keys) {
    for (size_t pass = 0; pass < 8; ++pass) ++counts[pass][(key.firstBytes >> (8 * pass)) & 0xFF];
  }
  Keys other(keys.size());
  for (size_t pass = 0; pass < 8; ++pass) {
    std::array<size_t, 256>& places = counts[pass];
    if (std::find(places.begin(), places.end(), keys.size()) != places.end()) continue;
    size_t place = 0;
    for (size_t& count : places) place += std::exchange(count, place);
    for (const ByFirstBytes& key : keys)
      other[places[(key.firstBytes >> (8 * pass)) & 0xFF]++] = key;
    keys.swap(other);
  }
}

// The eight bytes of each key's first key after its first eight, in the keys' order.
template <typename Keys>
std::vector<uint64_t> NextBytes(const Keys& order, const FirstKeys& firstKeys) {
  std::vector<uint64_t> nextBytes(order.size());
  // The first keys lie in the order the keys were seen, not in this one: where each lies, then its
  // bytes, are fetched a few keys ahead.
  constexpr size_t kAhead = 16;
  for (size_t at = 0; at < order.size(); ++at) {
    if (at + 2 * kAhead < order.size()) firstKeys.prefetchPlace(order[at + 2 * kAhead].number);
    if (at + kAhead < order.size()) firstKeys.prefetchKey(order[at + kAhead].number);
    nextBytes[at] = KeyBytes(firstKeys.key(order[at].number), 8);
  }
  return nextBytes;
}

// Orders each run of keys of equal first bytes by the rest of their first keys, the first seen of
// equal ones first, and tells for each place whether its key has the same first key as the next.
template <typename Keys>
std::vector<bool> OrderTies(Keys& order, const FirstKeys& firstKeys) {
  struct Tied {
    uint64_t nextBytes;
    uint32_t number;
  };
  const auto before = [&](const Tied& a, const Tied& b) {
    if (a.nextBytes != b.nextBytes) return a.nextBytes < b.nextBytes;
    const int byKey = firstKeys.key(a.number).compare(firstKeys.key(b.number));
    return byKey != 0 ? byKey < 0 : a.number < b.number;
  };
  const std::vector<uint64_t> nextBytes = NextBytes(order, firstKeys);
  // Runs are mostly of two or three keys: those are put in place one by one.
  constexpr size_t kShortRun = 16;
  std::vector<bool> sharesWithNext(order.size());
  std::vector<Tied> run;
  for (size_t at = 0; at < order.size();) {
    size_t end = at + 1;
    while (end < order.size() && order[end].firstBytes == order[at].firstBytes) ++end;
    if (end - at == 1) {
      at = end;
      continue;
    }
    run.clear();
    for (size_t i = at; i < end; ++i) run.push_back({nextBytes[i], order[i].number});
    if (run.size() > kShortRun) {
      std::sort(run.begin(), run.end(), before);
    } else {
      for (auto i = run.begin() + 1; i < run.end(); ++i) {
        const Tied key = *i;
        auto j = i;
        for (; j > run.begin() && before(key, *(j - 1)); --j) *j = *(j - 1);
        *j = key;
      }
    }
    for (size_t i = 0; i < run.size(); ++i) {
      order[at + i].number = run[i].number;
      sharesWithNext[at + i] = i + 1 < run.size() && run[i].nextBytes == run[i + 1].nextBytes &&
                               firstKeys.key(run[i].number) == firstKeys.key(run[i + 1].number);
    }
    at = end;
  }
  return sharesWithNext;
}

struct KeyList::Order {
  std::vector<uint32_t, HugePageAllocator<uint32_t>> listed;
};

KeyList::KeyList(const ListCollation& collation)
    : collation_(collation), order_(std::make_unique<Order>()) {}

KeyList::~KeyList() = default;

void KeyList::addGathered() {
  std::array<std::string_view, kBatch> texts;
  const size_t count = gathered_.ends.size();
  for (size_t i = 0; i < count; ++i) {
    const size_t begin = i == 0 ? 0 : gathered_.ends[i - 1];
    texts[i] = std::string_view(gathered_.bytes).substr(begin, gathered_.ends[i] - begin);
  }
  seen_.insertAll(std::span(texts).first(count));
  gathered_.bytes.clear();
  gathered_.ends.clear();
}

void KeyList::addAllOf(std::span<KeyList* const> later) {
  addGathered();
  // Their keys are only read from here on: the tables that looked them up go.
  for (KeyList* list : later) {
    list->addGathered();
    list->seen_.releaseLookups();
  }

  // The keys fall into parts by their hash, so that no two parts share a key: each part finds its
  // keys new to this list on a thread of its own. A key's first sighting is where it was first
  // numbered in the earliest list that holds it, (list, number): in that order they are added.
  const size_t parts = std::clamp<size_t>(UsableProcessors(), 1, 64);
  std::vector<std::vector<std::vector<uint32_t>>> inPart(later.size());
  InParallel(later.size(), [&](size_t list) {
    const TextIndex& keys = later[list]->seen_;
    inPart[list].resize(parts);
    for (uint32_t number = 0; number < keys.size(); ++number)
      inPart[list][HashBytes(keys.text(number)) % parts].push_back(number);
  });
  std::vector<std::vector<uint64_t>> firstSeen(parts);
  InParallel(parts, [&](size_t part) {
    TextIndex found;
    for (size_t list = 0; list < later.size(); ++list) {
      for (const uint32_t number : inPart[list][part]) {
        const std::string_view key = later[list]->seen_.text(number);
        if (seen_.find(key) < 0 && found.insert(key).second)
          firstSeen[part].push_back(uint64_t(list) << 32 | number);
      }
    }
  });
  // Each part's sightings stand in order already: merged, they give the order of them all. The
  // keys are new to the list, which is looked up no more: they are appended as they stand.
  std::vector<uint64_t> order;
  for (const std::vector<uint64_t>& part : firstSeen) {
    const auto middle = order.insert(order.end(), part.begin(), part.end());
    std::inplace_merge(order.begin(), middle, order.end());
  }
  seen_.releaseLookups();
  for (const uint64_t sighting : order)
    seen_.appendNew(later[size_t(sighting >> 32)]->seen_.text(uint32_t(sighting)));
}

int32_t KeyList::collate() {
  addGathered();
  const size_t count = seen_.size();
  // A few thousand keys are collated faster than threads start.
  const size_t parts = count < 4096 ? 1 : std::clamp<size_t>(UsableProcessors(), 1, 4);
  auto partStart = [&](size_t part) { return count * part / parts; };
  // Runs `work(part, collation)` for each part, on threads of their own.
  auto inParts = [&](auto work) {
    InParallel(parts, [&](size_t part) {
      std::unique_ptr<ListCollation> own;
      if (part > 0) own = std::make_unique<ListCollation>(collation_.localeName());
      work(part, own ? *own : collation_);
    });
  };

  // Keys all of ASCII, as IDs mostly are, have their first keys made from a table where the
  // locale allows it; otherwise every key goes through the collator.
  const std::string_view texts = seen_.allTexts();
  const bool byTable =
      FindNonAscii(texts.data(), texts.size()) == nullptr && collation_.ordersAsciiByTable();

  // From here on the keys are only read.
  seen_.releaseLookups();

  FirstKeys firstKeys(parts);
  // By first key; of equal ones, the one seen first first. The first bytes of each key stand
  // beside its number: they sort the keys, and the rest of the first keys only those that share
  // them.
  std::vector<ByFirstBytes, HugePageAllocator<ByFirstBytes>> order(count);
  inParts([&](size_t part, const ListCollation& collation) {
    const size_t first = partStart(part);
    const size_t last = partStart(part + 1);
    FirstKeys::Part& keys = firstKeys.part(part);
    keys.first = first;
    keys.ends.reserve(last - first);
    // As many bytes as the texts: all that the table's first keys take (no copy as they grow),
    // a start for the collator's.
    if (last > first) {
      const std::string_view lastText = seen_.text(uint32_t(last - 1));
      const char* firstText = seen_.text(uint32_t(first)).data();
      keys.bytes.reserve(size_t(lastText.data() + lastText.size() - firstText));
    }
    std::string key;
    for (size_t number = first; number < last; ++number) {
      const std::string_view text = seen_.text(uint32_t(number));
      byTable ? collation_.asciiFirstKey(text, key) : collation.firstKey(text, key);
      keys.bytes += key;
      keys.ends.push_back(keys.bytes.size());
      order[number] = {KeyBytes(key), uint32_t(number)};
    }
  });
  SortByFirstBytes(order);
  // Keys that share a first key differ only by hyphens or apostrophes, or compare equal: the keys
  // of their whole texts tell which, and of equal ones the first seen is kept.
  const std::vector<bool> sharesWithNext = OrderTies(order, firstKeys);
  std::vector<uint32_t> sharing;  // places in `order` of keys that share their first key
  for (size_t at = 0; at < count; ++at) {
    if (sharesWithNext[at] || (at > 0 && sharesWithNext[at - 1])) sharing.push_back(uint32_t(at));
  }
  std::vector<std::string> wholeKeys(sharing.size());
  inParts([&](size_t part, const ListCollation& collation) {
    for (size_t i = sharing.size() * part / parts; i < sharing.size() * (part + 1) / parts; ++i) {
      collation.wholeKey(seen_.text(order[sharing[i]].number), wholeKeys[i]);
    }
  });
  order_->listed.clear();
  std::vector<std::pair<std::string_view, uint32_t>> run;
  size_t next = 0;  // the next of `sharing`
  for (size_t at = 0; at < count; ++at) {
    if (next == sharing.size() || sharing[next] != at) {
      order_->listed.push_back(order[at].number);
      continue;
    }
    run.clear();
    do {
      run.emplace_back(wholeKeys[next], order[at].number);
      ++next;
    } while (sharesWithNext[at++]);
    --at;
    std::stable_sort(run.begin(), run.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < run.size(); ++i) {
      if (i == 0 || run[i].first != run[i - 1].first) order_->listed.push_back(run[i].second);
    }
  }
  return int32_t(order_->listed.size());
}

void KeyList::save(const std::string& fileName, int32_t header) const {
  SaveList(fileName, header, seen_, order_->listed);
}

}  // namespace logsifter::records
