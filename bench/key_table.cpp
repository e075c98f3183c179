// The table of distinct keys Key index keeps, against abseil's flat_hash_map doing the same job:
// each key numbered in the order first seen, its text copied once. Keys as logs hold them (13
// characters, a few hundred lines of one key together), looked up in batches as Key index does.
//
//   key_table [LINES] [DISTINCT]   prints the seconds of each, best of five
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "records/lists/text_index.h"

namespace {

std::vector<std::string> KeysOfLog(size_t lines, size_t distinct) {
  std::mt19937_64 random(7);
  std::vector<std::string> keys;
  keys.reserve(lines);
  char key[16];
  for (size_t i = 0; i < lines; ++i) {
    const size_t k = (i < distinct ? i : random() % distinct) * 2654435761u % 10000000000000u;
    std::snprintf(key, sizeof key, "%013zu", k);
    keys.emplace_back(key, 13);
  }
  return keys;
}

template <typename Table>
double BestOfFive(const std::vector<std::string>& keys, size_t& distinct) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    Table table;
    std::vector<std::string_view> batch;
    for (size_t i = 0; i < keys.size(); ++i) {
      batch.push_back(keys[i]);
      if (batch.size() == 1024 || i + 1 == keys.size()) {
        table.insertAll(batch);
        batch.clear();
      }
    }
    distinct = table.size();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The same job with abseil's table: the texts kept one after another, as the key list keeps them.
class AbseilTable {
 public:
  void insertAll(const std::vector<std::string_view>& texts) {
    for (const std::string_view text : texts) {
      if (numbers_.contains(text)) continue;
      texts_.emplace_back(text);
      numbers_.emplace(texts_.back(), uint32_t(texts_.size() - 1));
    }
  }
  size_t size() const { return numbers_.size(); }

 private:
  std::deque<std::string> texts_;
  absl::flat_hash_map<std::string_view, uint32_t> numbers_;
};

class OwnTable {
 public:
  void insertAll(const std::vector<std::string_view>& texts) { index_.insertAll(texts); }
  size_t size() const { return index_.size(); }

 private:
  logsifter::records::TextIndex index_;
};

}  // namespace

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000000;
  const size_t distinct = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000000;
  const std::vector<std::string> keys = KeysOfLog(lines, distinct);
  size_t own = 0, abseil = 0;
  const double ownSeconds = BestOfFive<OwnTable>(keys, own);
  const double abseilSeconds = BestOfFive<AbseilTable>(keys, abseil);
  std::printf("lines %zu, distinct %zu/%zu\nTextIndex      %.3f s\nflat_hash_map  %.3f s\n", lines,
              own, abseil, ownSeconds, abseilSeconds);
  return own == abseil ? 0 : 1;
}
