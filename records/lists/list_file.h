#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/lists/text_index.h"

struct UCollator;

namespace records {

// A list file: a header line holding a count, then the entries in list order, every line ended by
// CR LF, no byte-order mark.

// Reads a header as the list loader takes it: leading spaces, an optional sign, then decimal
// digits in the 32-bit signed range, or after "$", "x", "X", "0x" or "0X" hexadecimal digits that
// fit 32 bits, taken as a bit pattern. Nothing may follow the digits.
bool ParseListHeader(std::string_view text, int32_t& value);

// "'%s' is not a valid integer value", the header quoted.
std::string HeaderErrorMessage(std::string_view header);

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
  // `text` in UTF-16 and lower case, into wide_.
  void toLowerCase(std::string_view text) const;
  // The rank of each ASCII character's weight, 0 for one the collation ignores, or nothing when
  // the locale does not collate ASCII one character at a time.
  std::optional<std::array<uint8_t, 128>> rankAsciiWeights() const;
  std::string localeName_;
  std::string icuLocale_;
  UCollator* collator_;
  // Reused by every key made: a key index makes one per distinct key.
  mutable std::u16string wide_;
  mutable std::u16string asWritten_;
  mutable std::u16string withoutJoiners_;
  mutable bool asciiRanksMade_ = false;
  mutable std::optional<std::array<uint8_t, 128>> asciiRanks_;
};

// The sorted list that a sorting command builds: entries in list order, an entry equal to one
// already present ignored, so that the first one added is kept in its own letter case.
class WorkList {
 public:
  explicit WorkList(const ListCollation& collation);
  ~WorkList();

  void add(std::string_view text);
  int count() const;
  // Saves the header line, then the entries in list order, replacing a file of that name.
  void save(const std::string& fileName, int32_t header);

 private:
  static constexpr uint32_t kNoFullKey = UINT32_MAX;
  // An entry by the numbers of its text and of its keys. The whole sort key is made only for texts
  // whose first key another text has too; the first bytes of the first key sort most entries.
  struct Entry {
    uint64_t firstBytes;
    uint32_t text;
    uint32_t firstKey;
    uint32_t fullKey;
  };

  bool listedBefore(const Entry& a, const Entry& b) const;
  // The number of the whole sort key of a text added, and whether it is new.
  std::pair<uint32_t, bool> addFullKey(uint32_t text);

  const ListCollation& collation_;
  // Exact repeats, known without collating them again.
  TextIndex added_;
  TextIndex firstKeys_;
  TextIndex fullKeys_;
  // By first key, the entry that brought it; and the entries in the order added, put in list
  // order once, when saved.
  struct Entries;
  std::unique_ptr<Entries> entries_;
  std::string key_;
};

// The distinct ID keys of a key index. Gathered exactly as the log is read, and put in list order
// once, when the reading is done: each key's first key is made once, on several threads, the keys
// sorted by it, and of keys that compare equal the one seen first is kept, in its own case.
class KeyList {
 public:
  explicit KeyList(const ListCollation& collation);
  ~KeyList();

  void add(std::string_view text) { seen_.insert(text); }
  // Adds up to TextIndex::kBatch texts at once, faster than one by one in a large list.
  void addAll(std::span<const std::string_view> texts) { seen_.insertAll(texts); }
  // Puts the keys in list order; returns how many entries the list has. No key is added
  // afterwards.
  int32_t collate();
  // Saves the header line, then the entries in list order, replacing a file of that name.
  void save(const std::string& fileName, int32_t header) const;

 private:
  const ListCollation& collation_;
  // Numbered in the order first seen.
  TextIndex seen_;
  // The numbers of the keys kept, in list order.
  struct Order;
  std::unique_ptr<Order> order_;
};

// Writes `text` as the whole content of `fileName`. A file that cannot be created fails with
// "Cannot create file "<full path>". <system's text>".
void WriteListFile(const std::string& fileName, std::string_view text);

}  // namespace records
