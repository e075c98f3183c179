#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "records/lists/collation.h"
#include "records/lists/text_index.h"

namespace logsifter::records {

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

}  // namespace logsifter::records
