#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace logsifter::records {

// Scans over whole blocks of bytes, sixteen, thirty-two or sixty-four at a time where the processor
// allows: the loops that every line passes through.

#if defined(__x86_64__)
// True when the processor runs AVX2, which the scans here, in utf8.cpp and the content hash use
// where it does; false when LOGSIFTER_SCALAR_KERNELS is set, for tests of the other kernels.
bool HasAvx2();
#endif

// An entry of a block's list of line ends: where it stands in the block, and whether a byte with
// its high bit set lies between it and the entry before (or the block's start), so that a line of
// ASCII alone needs no decoding. One word, the flag in its high bit: a block holds less than
// 2 GiB (kMostAt).
class LineEnd {
 public:
  static constexpr uint32_t kMostAt = (uint32_t(1) << 31) - 1;
  // Left unwritten: a list has room for a line a byte, and only the entries listed are read.
  LineEnd() = default;
  constexpr LineEnd(size_t at, bool highBefore)
      : word_(uint32_t(at) | (highBefore ? kHighBefore : 0)) {}
  constexpr uint32_t at() const { return word_ & ~kHighBefore; }
  constexpr bool highBefore() const { return (word_ & kHighBefore) != 0; }
  constexpr void markHighBefore() { word_ |= kHighBefore; }

 private:
  static constexpr uint32_t kHighBefore = uint32_t(1) << 31;
  uint32_t word_;
};
static_assert(sizeof(LineEnd) == sizeof(uint32_t));

// The line ends of a block, listed once: the position of every LF, CR and 0x1A in order, then
// `size`. `ends` has room for size + 1 entries; returns how many there are.
size_t ListLineEnds(const char* data, size_t size, LineEnd* ends);

// The `n`-th LF of a block (n from 1), or the first 0x1A where one comes before it, or null when
// there is neither; `n` is left less by the LFs passed. Sixty-four bytes a step, counted by their
// bits: a line index passes over every line of a file this way.
const char* FindNthLineFeed(const char* data, size_t size, uint64_t& n);

// The `n`-th LF of a block as FindNthLineFeed finds it, a 0x1A among them a byte like any other:
// a view counts lines as grep -n and sed do.
const char* FindNthLineFeedOnly(const char* data, size_t size, uint64_t& n);

// The LFs of a block, whatever else it holds (a 0x1A too): a find numbers lines as grep -n
// does. Sixty-four bytes a step, counted by their bits.
size_t CountLineFeeds(const char* data, size_t size);

// Where `text` first stands in a block, or null; an empty text stands at its start. A find of a
// text in a log meets its first byte on every line: places are told by the text's first and
// last bytes, thirty-two at once, and only those compared whole.
const char* FindText(const char* data, size_t size, std::string_view text);

// Where `lower` (ASCII, its letters in lower case) first stands in a block, its letters in either
// case; the same way, the first and last bytes told thirty-two places at once.
const char* FindFoldedText(const char* data, size_t size, std::string_view lower);
// True when `text` is ASCII and holds no letter that a character beyond ASCII folds to as well
// (K and S: the Kelvin sign and the long s): its matches in either case, as Unicode folds case,
// are then FindFoldedText's.
bool FoldsInAsciiAlone(std::string_view text);

// The first byte with its high bit set, or null when there is none.
const char* FindNonAscii(const char* data, size_t size);

// True when no byte has its high bit set. Inline, eight bytes a step: it is asked of the first
// bytes of every line.
inline bool IsAscii(const char* data, size_t size) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    high |= word;
  }
  for (; i < size; ++i) high |= static_cast<uint8_t>(data[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// True when both hold the same bytes. Inline, and in words for the short texts it is asked of:
// a record date compared at every line.
inline bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  if (n < 8 || n > 32) return a == b;
  const auto word = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  uint64_t diff = word(a.data() + n - 8) ^ word(b.data() + n - 8);
  for (size_t i = 0; i + 8 < n; i += 8) diff |= word(a.data() + i) ^ word(b.data() + i);
  return diff == 0;
}

// A hash of any bytes, for the exact-match tables; never stored, so free to change. Inline: the
// key of every line is hashed.
inline uint64_t HashBytes(std::string_view bytes) {
  // Three independent multiplies per 24 bytes: an ID key is hashed in one round.
  constexpr uint64_t kMultipliers[3] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                        0x165667B19E3779F9ull};
  uint64_t hash = bytes.size();
  size_t i = 0;
  do {
    uint64_t words[3] = {0, 0, 0};
    const size_t n = std::min<size_t>(24, bytes.size() - i);
    if (n == 24) {
      std::memcpy(words, bytes.data() + i, 24);  // the common case, without a call
    } else if (n > 0) {
      std::memcpy(words, bytes.data() + i, n);
    }
    hash ^=
        (words[0] * kMultipliers[0]) ^ (words[1] * kMultipliers[1]) ^ (words[2] * kMultipliers[2]);
    hash = (hash ^ (hash >> 31)) * kMultipliers[0];
    i += 24;
  } while (i < bytes.size());
  return hash ^ (hash >> 29);
}

}  // namespace logsifter::records
