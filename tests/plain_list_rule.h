#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "records/lists/collation.h"

namespace records = logsifter::records;

namespace testing_files {

struct PlainList {
  std::string saved;  // the file, saved with header 0
  int count;
};

// What a sorted list built from `texts` must hold, by the plain rule: keep a text unless an
// earlier kept one compares equal, then order the kept ones by the comparison.
inline PlainList PlainListOf(const records::ListCollation& collation,
                             const std::vector<std::string>& texts) {
  std::vector<std::string> list;
  for (const std::string& text : texts) {
    if (std::none_of(list.begin(), list.end(),
                     [&](const std::string& k) { return collation.compare(k, text) == 0; })) {
      list.push_back(text);
    }
  }
  std::stable_sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
    return collation.compare(a, b) < 0;
  });
  std::string saved = "0\r\n";
  for (const std::string& text : list) saved += text + "\r\n";
  return {saved, int(list.size())};
}

}  // namespace testing_files
