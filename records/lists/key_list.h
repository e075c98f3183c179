#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/lists/collation.h"
#include "records/lists/text_index.h"

namespace logsifter::records {

// The distinct ID keys of a key index. Gathered exactly as the log is read, and put in list order
// once, when the reading is done: each key's first key is made once, on several threads, the keys
// sorted by it, and of keys that compare equal the one seen first is kept, in its own case.
//
// Keys are copied as they are added and looked up in batches: a list of millions of keys waits on
// its memory for most of each lookup, and the waits of a batch overlap.
class KeyList {
 public:
  explicit KeyList(const ListCollation& collation);
  ~KeyList();

  void add(std::string_view text) {
    gathered_.bytes.append(text);
    gathered_.ends.push_back(uint32_t(gathered_.bytes.size()));
    if (gathered_.ends.size() == kBatch) addGathered();
  }
  // Adds the keys of each list of `later` in turn, gathered from the lines after those added here,
  // each list's in the order first seen there: the list is as if they had been added here one by
  // one. The keys new to this list are told apart on several threads, a part of them each. No key
  // is added afterwards: the list is collated next.
  void addAllOf(std::span<KeyList* const> later);
  // Puts the keys in list order, once every key added is in the list; returns how many entries
  // the list has. No key is added afterwards.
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
  // Keys added and not yet looked up, one after another.
  struct Gathered {
    std::string bytes;
    std::vector<uint32_t> ends;
  };
  static constexpr size_t kBatch = 1024;
  Gathered gathered_;
  void addGathered();
};

}  // namespace logsifter::records
