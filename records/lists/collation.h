#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct UCollator;

namespace logsifter::records {

// The order of list entries: the collation of a locale with letter case ignored. Hyphens and
// apostrophes weigh less than every other character, so texts that differ only by them sort next
// to each other.
class ListCollation {
 public:
  // `localeName` as "ko_KR" or "en_US.UTF-8"; the empty name or "C" stands for the root order.
  explicit ListCollation(const std::string& localeName);
  ~ListCollation();
  ListCollation(const ListCollation&) = delete;
  ListCollation& operator=(const ListCollation&) = delete;

  // Writes into `key` bytes that compare with memcmp as the texts compare with their hyphens and
  // apostrophes left out: texts that differ only by those have the same first key.
  void firstKey(std::string_view text, std::string& key) const;
  // The first key, then the key of the whole text: bytes that compare with memcmp as the texts
  // compare; equal exactly for equal texts.
  void sortKey(std::string_view text, std::string& key) const;
  // The second part of the sort key alone, the key of the whole text: texts that share a first
  // key compare as these do.
  void wholeKey(std::string_view text, std::string& key) const;
  int compare(std::string_view a, std::string_view b) const;
  const std::string& localeName() const { return localeName_; }

  // True when the locale collates ASCII characters one by one, each by its own weight: no
  // contraction, expansion or numeric order takes in an ASCII character, and no case level. Texts
  // all of ASCII then have first keys made from a table, without the collator.
  bool ordersAsciiByTable() const;
  // The first key of a text all of ASCII, where ordersAsciiByTable(): not the bytes of firstKey,
  // but ordering as they do among such texts, and equal where they are equal.
  void asciiFirstKey(std::string_view text, std::string& key) const;

 private:
  void appendKey(std::u16string_view text, std::string& key) const;
  // `text` in UTF-16 and lower case, into the calling thread's scratch.
  void toLowerCase(std::string_view text) const;
  // The rank of each ASCII character's weight, 0 for one the collation ignores, or nothing when
  // the locale does not collate ASCII one character at a time.
  std::optional<std::array<uint8_t, 128>> rankAsciiWeights() const;
  std::string localeName_;
  std::string icuLocale_;
  UCollator* collator_;
  mutable std::once_flag asciiRanksMade_;
  mutable std::optional<std::array<uint8_t, 128>> asciiRanks_;
};

// Eight bytes of a key from `from` on as a number that orders as they do; the zeros after the end
// of a shorter key keep it first.
inline uint64_t KeyBytes(std::string_view key, size_t from = 0) {
  uint64_t bytes = 0;
  for (size_t i = from; i < from + 8; ++i) {
    bytes = bytes << 8 | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
  }
  return bytes;
}

// `text` (UTF-8) with each character's case folded as Unicode's simple folding does (ÜBER to über):
// what a search with case ignored compares. Bytes that are no UTF-8 stay as they are.
std::string FoldedCase(std::string_view text);

}  // namespace logsifter::records
