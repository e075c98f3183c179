#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace logsifter::records {

// The identity of a log's content, stored on disk in the record of the logs taken in: XXH3 of
// 64 bits, frozen with that record's format. Changing it makes every stored identity another's.
uint64_t ContentHashOf(std::string_view bytes, uint64_t seed = 0);

// The bytes a log's identity hashes at its head and before the end of its extent.
inline constexpr size_t kIdentityEdge = 64 * 1024;

// The bytes after the last LF of `last`, the last bytes of a text (all of it when `whole`); none
// when no LF stands among them and the text goes on before them.
std::optional<int64_t> BytesAfterLastLineFeed(std::string_view last, bool whole);

// A hash of every byte of a text given in order, block by block, and the first and last
// kIdentityEdge bytes of it, kept so that their hashes can be told at the end.
class ContentHash {
 public:
  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  // Starts again; `seed`: the hash of what came before this text, when it continues one hashed
  // before. The first and last bytes are kept only when asked: a text that can be read again
  // where it stands tells them there, at no cost to the hashing. Without `hashBytes` the bytes
  // are only counted, and whole() is 0.
  void restart(uint64_t seed, bool keepEdges, bool hashBytes = true);
  void add(const char* data, size_t size);
  // Whether only the bytes' count is asked for: neither their hash nor their edges.
  bool onlyCounts() const { return !hashBytes_ && !keepEdges_; }
  // Counts `size` bytes given elsewhere, where only their count is asked for.
  void count(int64_t size) { size_ += size; }
  // The bytes given so far and their hash.
  int64_t size() const { return size_; }
  uint64_t whole() const;
  // The hashes of the first and of the last kIdentityEdge bytes given (all of them when fewer).
  uint64_t head() const { return ContentHashOf(head_); }
  uint64_t tail() const;
  // The last kIdentityEdge bytes given (all of them when fewer), when the edges are kept.
  std::string tailInOrder() const;
  // The bytes given after the last LF, when one stands among the last kIdentityEdge bytes.
  std::optional<int64_t> bytesAfterLastLineFeed() const;

 private:
  struct State;

  std::unique_ptr<State> state_;
  int64_t size_ = 0;
  bool keepEdges_ = false;
  bool hashBytes_ = true;
  std::string head_;
  // The last bytes given, in a ring: `tailAt_` is where the oldest stands once it is full.
  std::string tail_;
  size_t tailAt_ = 0;
};

}  // namespace logsifter::records
