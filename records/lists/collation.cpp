#include "records/lists/collation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace logsifter::records {

namespace {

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

// Reused by every key a thread makes: a key index makes one per distinct key, on several threads.
struct KeyScratch {
  std::u16string asWritten;
  std::u16string lowered;
  std::u16string withoutJoiners;
};
thread_local KeyScratch scratch;

}  // namespace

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
  ToUtf16(text, scratch.asWritten);
  // Lower case as the locale has it (Turkish "I" is "ı").
  scratch.lowered.resize(scratch.asWritten.size() + 8);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(
        reinterpret_cast<UChar*>(scratch.lowered.data()), int32_t(scratch.lowered.size()),
        reinterpret_cast<const UChar*>(scratch.asWritten.data()), int32_t(scratch.asWritten.size()),
        icuLocale_.c_str(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      scratch.lowered.resize(size_t(length));
      continue;
    }
    if (U_SUCCESS(status)) {
      scratch.lowered.resize(size_t(length));
    } else {
      scratch.lowered = scratch.asWritten;
    }
    return;
  }
}

void ListCollation::firstKey(std::string_view text, std::string& key) const {
  // Case variants of a text are one text: where a locale contracts letters in some cases only
  // (Danish "aa" and "Aa", not "aA"), taking out a joiner could otherwise join letters into a
  // contraction for one variant and not another.
  toLowerCase(text);
  scratch.withoutJoiners.clear();
  for (char16_t c : scratch.lowered) {
    if (c != u'-' && c != u'\'') scratch.withoutJoiners.push_back(c);
  }
  key.clear();
  appendKey(scratch.withoutJoiners, key);
}

void ListCollation::wholeKey(std::string_view text, std::string& key) const {
  toLowerCase(text);
  key.clear();
  appendKey(scratch.lowered, key);
}

void ListCollation::sortKey(std::string_view text, std::string& key) const {
  firstKey(text, key);
  appendKey(scratch.lowered, key);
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
  // Ranked when first asked, once whichever thread asks: the collator's sets of contractions and
  // expansions cost memory that a list of few or non-ASCII texts never needs.
  std::call_once(asciiRanksMade_, [this] { asciiRanks_ = rankAsciiWeights(); });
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

std::string FoldedCase(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t size = int32_t(std::min<size_t>(text.size(), INT32_MAX));
  for (int32_t at = 0; at < size;) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, size, c);
    if (c < 0) {
      folded.append(text.substr(size_t(start), size_t(at - start)));
      continue;
    }
    uint8_t out[U8_MAX_LENGTH];
    int32_t length = 0;
    // Room for any character: a folded one is a character too.
    U8_APPEND_UNSAFE(out, length, u_foldCase(c, U_FOLD_CASE_DEFAULT));
    folded.append(reinterpret_cast<const char*>(out), size_t(length));
  }
  return folded;
}

}  // namespace logsifter::records
