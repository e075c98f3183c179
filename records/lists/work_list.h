#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "records/lists/collation.h"
#include "records/lists/text_index.h"

namespace logsifter::records {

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

}  // namespace logsifter::records
