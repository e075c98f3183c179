#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace records {

// Scans over whole blocks of bytes, sixteen, thirty-two or sixty-four at a time where the processor
// allows: the loops that every line passes through.

// The first LF, CR or 0x1A among `size` bytes, or null when there is none. `ascii` tells whether
// every byte before it has its high bit clear, found by the same pass.
const char* FindLineBreakByte(const char* data, size_t size, bool& ascii);

// The marks of a block, found once on the thread that reads it: bit i % 64 of word i / 64 is set
// in `breaks` when byte i is LF, CR or 0x1A, and in `high` when byte i has its high bit set. Both
// hold MarkWords(size) words; the bits past `size` are clear.
constexpr size_t MarkWords(size_t size) {
  return (size + 63) / 64;
}
void MarkLineBreaks(const char* data, size_t size, uint64_t* breaks, uint64_t* high);

// FindLineBreakByte over marked bytes: the position of the first break at or after `from` and
// before `size`, or `size` when there is none; `ascii` tells whether every byte from `from` to it
// has its high bit clear.
inline size_t FindMarkedLineBreak(const uint64_t* breaks, const uint64_t* high, size_t from,
                                  size_t size, bool& ascii) {
  const size_t lastWord = (size - 1) / 64;
  size_t word = from / 64;
  const uint64_t fromOn = ~uint64_t(0) << (from % 64);
  uint64_t bits = breaks[word] & fromOn;
  uint64_t wordHigh = high[word] & fromOn;
  uint64_t earlierHigh = 0;
  while (bits == 0 && word < lastWord) {
    earlierHigh |= wordHigh;
    ++word;
    bits = breaks[word];
    wordHigh = high[word];
  }
  if (bits == 0) {
    ascii = (earlierHigh | wordHigh) == 0;
    return size;
  }
  const unsigned at = unsigned(__builtin_ctzll(bits));
  ascii = (earlierHigh | (wordHigh & ((uint64_t(1) << at) - 1))) == 0;
  return word * 64 + at;
}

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

}  // namespace records
