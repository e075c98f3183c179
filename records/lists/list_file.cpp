#include "records/lists/list_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "records/files/byte_scan.h"
#include "records/files/durable.h"
#include "records/files/file_access_error.h"
#include "records/files/file_system.h"
#include "records/files/huge_pages.h"
#include "records/files/in_parallel.h"
#include "records/files/paths.h"

namespace records {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ToUtf16(std::string_view text, std::u16string& wide) {
  wide.resize(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), int32_t(wide.size()), &length,
                       text.data(), int32_t(text.size()), 0xFFFD, nullptr, &status);
  wide.resize(U_SUCCESS(status) ? size_t(length) : 0);
}

std::string IcuLocaleName(const std::string& localeName) {
  std::string name = localeName.substr(0, localeName.find_first_of(".@"));
  return name == "C" || name == "POSIX" ? std::string() : name;
}

[[noreturn]] void FailCreate(const std::string& fileName, int err, std::string detail = {}) {
  const std::string fullPath = std::filesystem::absolute(fileName).lexically_normal().string();
  throw FileAccessError(CodeForErrno(err, fileName),
                        "Cannot create file \"" + fullPath + "\". " + SystemErrorText(err),
                        std::move(detail));
}

}  // namespace

bool ParseListHeader(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  int base = 10;
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    rest.remove_prefix(2);
  } else if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X")) {
    base = 16;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return false;
  uint64_t magnitude = 0;
  for (char c : rest) {
    const int digit = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * uint64_t(base) + uint64_t(digit);
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  if (base == 16) {
    const uint32_t pattern = uint32_t(negative ? 0u - uint32_t(magnitude) : uint32_t(magnitude));
    value = int32_t(pattern);
    return true;
  }
  if (negative ? magnitude > 0x80000000ull : magnitude > 0x7FFFFFFFull) return false;
  value = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
  return true;
}

std::string HeaderErrorMessage(std::string_view header) {
  return "'" + std::string(header) + "' is not a valid integer value";
}

ListCollation::ListCollation(const std::string& localeName)
    : localeName_(localeName), icuLocale_(IcuLocaleName(localeName)) {
  UErrorCode status = U_ZERO_ERROR;
  collator_ = ucol_open(icuLocale_.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator_ = ucol_open("", &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error("no collation available");
  // Secondary strength: accents count, letter case does not.
  ucol_setStrength(collator_, UCOL_SECONDARY);
}

ListCollation::~ListCollation() {
  ucol_close(collator_);
}

void ListCollation::appendKey(std::u16string_view text, std::string& key) const {
  const auto* chars = reinterpret_cast<const UChar*>(text.data());
  const size_t start = key.size();
  key.resize(std::max(key.capacity(), start + text.size() * 4 + 16));
  for (;;) {
    const int32_t needed = ucol_getSortKey(collator_, chars, int32_t(text.size()),
                                           reinterpret_cast<uint8_t*>(key.data() + start),
                                           int32_t(key.size() - start));
    if (size_t(needed) <= key.size() - start) {
      // The key ends with its 0 byte, which keeps a shorter first part ordered first.
      key.resize(start + size_t(needed));
      return;
    }
    key.resize(start + size_t(needed));
  }
}

void ListCollation::toLowerCase(std::string_view text) const {
  ToUtf16(text, asWritten_);
  // Lower case as the locale has it (Turkish "I" is "ı").
  wide_.resize(asWritten_.size() + 8);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(reinterpret_cast<UChar*>(wide_.data()), int32_t(wide_.size()),
                     reinterpret_cast<const UChar*>(asWritten_.data()), int32_t(asWritten_.size()),
                     icuLocale_.c_str(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      wide_.resize(size_t(length));
      continue;
    }
    if (U_SUCCESS(status)) {
      wide_.resize(size_t(length));
    } else {
      wide_ = asWritten_;
    }
    return;
  }
}

void ListCollation::firstKey(std::string_view text, std::string& key) const {
  // Case variants of a text are one text: where a locale contracts letters in some cases only
  // (Danish "aa" and "Aa", not "aA"), taking out a joiner could otherwise join letters into a
  // contraction for one variant and not another.
  toLowerCase(text);
  withoutJoiners_.clear();
  for (char16_t c : wide_) {
    if (c != u'-' && c != u'\'') withoutJoiners_.push_back(c);
  }
  key.clear();
  appendKey(withoutJoiners_, key);
}

void ListCollation::wholeKey(std::string_view text, std::string& key) const {
  toLowerCase(text);
  key.clear();
  appendKey(wide_, key);
}

void ListCollation::sortKey(std::string_view text, std::string& key) const {
  firstKey(text, key);
  appendKey(wide_, key);
}

namespace {

// True when a set of the collator's holds an ASCII character or a string all of ASCII: a
// contraction or expansion that a text all of ASCII can meet.
bool HoldsAscii(const USet* set) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string text(64, u'\0');
  for (int32_t i = 0; i < uset_getItemCount(set); ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    int32_t length = uset_getItem(set, i, &start, &end, reinterpret_cast<UChar*>(text.data()),
                                  int32_t(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      text.resize(size_t(length));
      status = U_ZERO_ERROR;
      length = uset_getItem(set, i, &start, &end, reinterpret_cast<UChar*>(text.data()),
                            int32_t(text.size()), &status);
    }
    if (U_FAILURE(status)) return true;
    if (length == 0 && start < 0x80) return true;
    if (length > 0 &&
        std::all_of(text.begin(), text.begin() + length, [](char16_t c) { return c < 0x80; })) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::array<uint8_t, 128>> ListCollation::rankAsciiWeights() const {
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getAttribute(collator_, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF ||
      ucol_getAttribute(collator_, UCOL_CASE_LEVEL, &status) != UCOL_OFF || U_FAILURE(status)) {
    return std::nullopt;
  }
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator_, contractions, expansions, true, &status);
  const bool touched = U_FAILURE(status) || HoldsAscii(contractions) || HoldsAscii(expansions);
  uset_close(contractions);
  uset_close(expansions);
  if (touched) return std::nullopt;

  // Each character's key alone: its weights up to the level separator, then its secondary ones.
  struct Weights {
    std::string primary;
    std::string secondary;
  };
  std::array<Weights, 128> weights;
  for (char16_t c = 0; c < 128; ++c) {
    std::string key;
    appendKey(std::u16string_view(&c, 1), key);
    const size_t separator = std::min(key.find('\x01'), key.size());
    const size_t next =
        std::min(key.find_first_of(std::string_view("\x00\x01", 2), separator + 1), key.size());
    weights[c].primary = key.substr(0, separator);
    weights[c].secondary =
        separator < key.size() ? key.substr(separator + 1, next - separator - 1) : std::string();
  }
  std::vector<std::string> primaries;
  for (const Weights& w : weights) {
    if (!w.primary.empty()) primaries.push_back(w.primary);
  }
  std::sort(primaries.begin(), primaries.end());
  primaries.erase(std::unique(primaries.begin(), primaries.end()), primaries.end());
  std::array<uint8_t, 128> ranks{};
  for (size_t c = 0; c < 128; ++c) {
    const Weights& w = weights[c];
    // A character the collation ignores must weigh nothing at the second level either, and
    // characters of one weight the same there: the first level alone then orders the texts.
    if (w.primary.empty()) {
      if (!w.secondary.empty()) return std::nullopt;
      continue;
    }
    const auto at = std::lower_bound(primaries.begin(), primaries.end(), w.primary);
    ranks[c] = uint8_t(1 + (at - primaries.begin()));
    for (size_t other = 0; other < c; ++other) {
      if (weights[other].primary == w.primary && weights[other].secondary != w.secondary)
        return std::nullopt;
    }
  }
  return ranks;
}

bool ListCollation::ordersAsciiByTable() const {
  if (!asciiRanksMade_) {
    asciiRanks_ = rankAsciiWeights();
    asciiRanksMade_ = true;
  }
  return asciiRanks_.has_value();
}

void ListCollation::asciiFirstKey(std::string_view text, std::string& key) const {
  key.clear();
  for (const char c : text) {
    if (c == '-' || c == '\'') continue;
    const uint8_t rank = (*asciiRanks_)[static_cast<uint8_t>(c) & 0x7F];
    if (rank != 0) key.push_back(char(rank));
  }
}

int ListCollation::compare(std::string_view a, std::string_view b) const {
  std::string keyA;
  std::string keyB;
  sortKey(a, keyA);
  sortKey(b, keyB);
  const int order = keyA.compare(keyB);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

namespace {

// Eight bytes of a key from `from` on as a number that orders as they do; the zeros after the end
// of a shorter key keep it first.
uint64_t KeyBytes(std::string_view key, size_t from = 0) {
  uint64_t bytes = 0;
  for (size_t i = from; i < from + 8; ++i) {
    bytes = bytes << 8 | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
  }
  return bytes;
}

}  // namespace

struct WorkList::Entries {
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
  const uint64_t firstBytes = first.firstBytes;
  const auto [fullNumber, newFull] = addFullKey(textNumber);
  if (newFull) entries_->entries.push_back({firstBytes, textNumber, firstNumber, fullNumber});
}

std::pair<uint32_t, bool> WorkList::addFullKey(uint32_t text) {
  collation_.sortKey(added_.text(text), key_);
  return fullKeys_.insert(key_);
}

bool WorkList::listedBefore(const Entry& a, const Entry& b) const {
  if (a.firstBytes != b.firstBytes) return a.firstBytes < b.firstBytes;
  if (a.firstKey != b.firstKey) return firstKeys_.text(a.firstKey) < firstKeys_.text(b.firstKey);
  return fullKeys_.text(a.fullKey) < fullKeys_.text(b.fullKey);
}

namespace {

// Saves the header line, then the texts numbered `listed` in that order.
template <typename Listed>
void SaveList(const std::string& fileName, int32_t header, const TextIndex& texts,
              const Listed& listed) {
  const std::string headerLine = std::to_string(header) + "\r\n";
  std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> text;
  // Every text at most once, each with its CR LF.
  text.reserve(headerLine.size() + texts.allTexts().size() + 2 * listed.size());
  text += headerLine;
  // The texts lie in the order they were added, not in list order: where each lies, then its
  // bytes, are fetched a few entries ahead.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (i + 2 * kAhead < listed.size()) texts.prefetchPlace(listed[i + 2 * kAhead]);
    if (i + kAhead < listed.size()) texts.prefetchText(listed[i + kAhead]);
    text += texts.text(listed[i]);
    text += "\r\n";
  }
  WriteListFile(fileName, text);
}

}  // namespace

void WorkList::save(const std::string& fileName, int32_t header) {
  std::sort(entries_->entries.begin(), entries_->entries.end(),
            [this](const Entry& a, const Entry& b) { return listedBefore(a, b); });
  std::vector<uint32_t> listed;
  listed.reserve(entries_->entries.size());
  for (const Entry& entry : entries_->entries) listed.push_back(entry.text);
  SaveList(fileName, header, added_, listed);
}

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

int32_t KeyList::collate() {
  const size_t count = seen_.size();
  // A few thousand keys are collated faster than threads start.
  const size_t parts =
      count < 4096 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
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

void WriteListFile(const std::string& fileName, std::string_view text) {
  // Written whole under a temporary name and renamed into place: a list file that stands under
  // its name is complete, even after a crash.
  FileSystem& fs = CurrentFileSystem();
  struct stat st {};
  if (fs.lstat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    FailCreate(fileName, RefusalErrno(st.st_mode), RefusalText(fileName, st.st_mode));
  }
  const std::string temporary = TemporaryNameOf(fileName);
  int err = 0;
  const int fd = OpenTemporary(temporary, err);
  if (fd < 0 && err == EEXIST) FailCreate(fileName, EACCES, RefusalText(temporary, 0));
  if (fd < 0) FailCreate(fileName, err);
  auto fail = [&](int err) {
    fs.close(fd);
    fs.unlink(temporary.c_str());
    throw FileAccessError(CodeForErrno(err, fileName));
  };
  if (const int err = WriteWhole(fd, text); err != 0) fail(err);
  if (fs.fsync(fd) != 0) fail(errno);
  if (fs.close(fd) != 0) {
    fs.unlink(temporary.c_str());
    throw FileAccessError(CodeForErrno(errno, fileName));
  }
  if (fs.rename(temporary.c_str(), fileName.c_str()) != 0) {
    const int err = errno;
    fs.unlink(temporary.c_str());
    FailCreate(fileName, err);
  }
  SyncFolderOf(fileName);
}

}  // namespace records
