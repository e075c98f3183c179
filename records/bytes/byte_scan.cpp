#include "records/bytes/byte_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logsifter::records {

namespace {

bool IsBreakByte(char c) {
  return c == '\n' || c == '\r' || c == 0x1A;
}

#if defined(__x86_64__)
// Thirty-two bytes at once: loaded, and the bits of those that are LF, CR or 0x1A, or that have
// their high bit set.
__attribute__((target("avx2"), always_inline)) inline __m256i Load32(const char* data) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
}
__attribute__((target("avx2"), always_inline)) inline uint32_t BreakBits(__m256i chunk) {
  const __m256i hits =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8('\n')),
                                      _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8('\r'))),
                      _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(0x1A)));
  return uint32_t(_mm256_movemask_epi8(hits));
}
// The bits of the 64 bytes in `low` and `high` that are `byte` (in every lane).
__attribute__((target("avx2"), always_inline)) inline uint64_t ByteBits(__m256i low, __m256i high,
                                                                        __m256i byte) {
  return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, byte))) |
         uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, byte)))) << 32;
}
__attribute__((target("avx2"), always_inline)) inline uint32_t HighBits(__m256i chunk) {
  return uint32_t(_mm256_movemask_epi8(chunk));
}
#endif

// A word without high bits, as most are: only its first entry may need the flag.
inline size_t ListAsciiWord(size_t at, uint64_t breaks, bool& highPending, LineEnd* ends) {
  size_t n = 0;
  for (; breaks != 0; breaks &= breaks - 1)
    ends[n++] = LineEnd(at + size_t(__builtin_ctzll(breaks)), false);
  if (n > 0 && highPending) {
    ends[0].markHighBefore();
    highPending = false;
  }
  return n;
}

// The entries of the 64 bytes at `at`, from the masks of their breaks and of their high bits;
// `highPending` carries a high bit not yet behind an entry from word to word. Inlined into the
// loops over a block: it runs for every 64 bytes of every file read.
__attribute__((always_inline)) inline size_t ListWord(size_t at, uint64_t breaks, uint64_t high,
                                                      bool& highPending, LineEnd* ends) {
  if (high == 0) return ListAsciiWord(at, breaks, highPending, ends);
  size_t n = 0;
  uint64_t behind = 0;  // the bits of this word up to the last entry
  for (; breaks != 0; breaks &= breaks - 1) {
    const unsigned bit = unsigned(__builtin_ctzll(breaks));
    const uint64_t upTo = bit == 63 ? ~uint64_t(0) : (uint64_t(2) << bit) - 1;
    const bool highBefore = highPending || (high & upTo & ~behind) != 0;
    ends[n++] = LineEnd(at + bit, highBefore);
    highPending = false;
    behind = upTo;
  }
  highPending = highPending || (high & ~behind) != 0;
  return n;
}

// The masks of up to 64 bytes, one byte at a time.
void MaskBytes(const char* data, size_t count, uint64_t& breaks, uint64_t& high) {
  breaks = high = 0;
  for (size_t i = 0; i < count; ++i) {
    if (IsBreakByte(data[i])) breaks |= uint64_t(1) << i;
    if (static_cast<uint8_t>(data[i]) & 0x80) high |= uint64_t(1) << i;
  }
}

// The words from byte `i` on, one byte at a time, then the closing entry.
size_t ListLineEndsFrom(const char* data, size_t size, size_t i, bool highPending, LineEnd* ends,
                        size_t n) {
  for (; i < size; i += 64) {
    uint64_t breaks, high;
    MaskBytes(data + i, std::min<size_t>(64, size - i), breaks, high);
    n += ListWord(i, breaks, high, highPending, ends + n);
  }
  ends[n++] = LineEnd(size, highPending);
  return n;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t ListLineEndsAvx2(const char* data, size_t size,
                                                        LineEnd* ends) {
  size_t n = 0;
  bool highPending = false;
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m256i low = Load32(data + i);
    const __m256i upper = Load32(data + i + 32);
    const uint64_t breaks = BreakBits(low) | uint64_t(BreakBits(upper)) << 32;
    const uint64_t high = HighBits(low) | uint64_t(HighBits(upper)) << 32;
    n += ListWord(i, breaks, high, highPending, ends + n);
  }
  return ListLineEndsFrom(data, size, i, highPending, ends, n);
}
#endif

// The `n`-th set bit of `bits` (n from 1, at most its count).
inline unsigned NthBit(uint64_t bits, uint64_t n) {
  for (; n > 1; --n) bits &= bits - 1;
  return unsigned(__builtin_ctzll(bits));
}

// From byte `i` on, one byte at a time.
const char* FindNthLineFeedFrom(const char* data, size_t size, size_t i, uint64_t& n) {
  for (; i < size; ++i) {
    if (data[i] == 0x1A || (data[i] == '\n' && --n == 0)) return data + i;
  }
  return nullptr;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) const char* FindNthLineFeedAvx2(const char* data, size_t size,
                                                                uint64_t& n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i mark = _mm256_set1_epi8(0x1A);
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m256i low = Load32(data + i);
    const __m256i high = Load32(data + i + 32);
    uint64_t feeds = ByteBits(low, high, lf);
    const uint64_t marks = ByteBits(low, high, mark);
    // Only the LFs before an end mark count.
    if (marks != 0) feeds &= (marks & -marks) - 1;
    const uint64_t count = uint64_t(__builtin_popcountll(feeds));
    if (count >= n) return data + i + NthBit(feeds, n);
    n -= count;
    if (marks != 0) return data + i + __builtin_ctzll(marks);
  }
  return FindNthLineFeedFrom(data, size, i, n);
}
#endif

size_t CountLineFeedsFrom(const char* data, size_t size, size_t i) {
  size_t count = 0;
  for (; i < size; ++i) count += data[i] == '\n';
  return count;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t CountLineFeedsAvx2(const char* data, size_t size) {
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t count = 0;
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    count += size_t(__builtin_popcountll(ByteBits(Load32(data + i), Load32(data + i + 32), lf)));
  }
  return count + CountLineFeedsFrom(data, size, i);
}
#endif

// From byte `i` on, through the C library.
const char* FindTextFrom(const char* data, size_t size, size_t i, std::string_view text) {
  if (i >= size) return nullptr;
  return static_cast<const char*>(memmem(data + i, size - i, text.data(), text.size()));
}

#if defined(__x86_64__)
// Thirty-two places at once are candidates where they hold the text's first and last bytes; only
// those are compared whole.
__attribute__((target("avx2"))) const char* FindTextAvx2(const char* data, size_t size,
                                                         std::string_view text) {
  const size_t last = text.size() - 1;
  const __m256i first = _mm256_set1_epi8(text.front());
  const __m256i final = _mm256_set1_epi8(text.back());
  size_t i = 0;
  for (; i + last + 32 <= size; i += 32) {
    uint32_t candidates = uint32_t(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(Load32(data + i), first),
                                              _mm256_cmpeq_epi8(Load32(data + i + last), final))));
    for (; candidates != 0; candidates &= candidates - 1) {
      const size_t at = i + size_t(__builtin_ctz(candidates));
      if (std::memcmp(data + at + 1, text.data() + 1, last > 0 ? last - 1 : 0) == 0)
        return data + at;
    }
  }
  return FindTextFrom(data, size, i, text);
}
#endif

const char* FindTextByByte(const char* data, size_t size, std::string_view text) {
  return FindTextFrom(data, size, 0, text);
}

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// True when `data` holds `lower` (ASCII, its letters in lower case), its letters in either case.
inline bool SameFolded(const char* data, std::string_view lower) {
  for (size_t i = 0; i < lower.size(); ++i) {
    if (AsciiLower(data[i]) != lower[i]) return false;
  }
  return true;
}

// From byte `i` on, one place at a time.
const char* FindFoldedFrom(const char* data, size_t size, size_t i, std::string_view lower) {
  for (; i + lower.size() <= size; ++i) {
    if (SameFolded(data + i, lower)) return data + i;
  }
  return nullptr;
}

#if defined(__x86_64__)
// The bytes of `chunk` that are `lower` in either case: a letter's case bit set before they are
// compared.
__attribute__((target("avx2"), always_inline)) inline __m256i FoldedIs(__m256i chunk, char lower) {
  const bool letter = lower >= 'a' && lower <= 'z';
  const __m256i folded = letter ? _mm256_or_si256(chunk, _mm256_set1_epi8(0x20)) : chunk;
  return _mm256_cmpeq_epi8(folded, _mm256_set1_epi8(lower));
}

__attribute__((target("avx2"))) const char* FindFoldedAvx2(const char* data, size_t size,
                                                           std::string_view lower) {
  const size_t last = lower.size() - 1;
  size_t i = 0;
  for (; i + last + 32 <= size; i += 32) {
    uint32_t candidates = uint32_t(
        _mm256_movemask_epi8(_mm256_and_si256(FoldedIs(Load32(data + i), lower.front()),
                                              FoldedIs(Load32(data + i + last), lower.back()))));
    for (; candidates != 0; candidates &= candidates - 1) {
      const size_t at = i + size_t(__builtin_ctz(candidates));
      if (SameFolded(data + at, lower)) return data + at;
    }
  }
  return FindFoldedFrom(data, size, i, lower);
}
#endif

const char* FindFoldedByByte(const char* data, size_t size, std::string_view lower) {
  return FindFoldedFrom(data, size, 0, lower);
}

size_t CountLineFeedsByByte(const char* data, size_t size) {
  return CountLineFeedsFrom(data, size, 0);
}

const char* FindNthLineFeedByByte(const char* data, size_t size, uint64_t& n) {
  return FindNthLineFeedFrom(data, size, 0, n);
}

// From byte `i` on, one byte at a time, whatever else stands among the LFs.
const char* FindNthLineFeedOnlyFrom(const char* data, size_t size, size_t i, uint64_t& n) {
  for (; i < size; ++i) {
    if (data[i] == '\n' && --n == 0) return data + i;
  }
  return nullptr;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) const char* FindNthLineFeedOnlyAvx2(const char* data, size_t size,
                                                                    uint64_t& n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const uint64_t feeds = ByteBits(Load32(data + i), Load32(data + i + 32), lf);
    const uint64_t count = uint64_t(__builtin_popcountll(feeds));
    if (count >= n) return data + i + NthBit(feeds, n);
    n -= count;
  }
  return FindNthLineFeedOnlyFrom(data, size, i, n);
}
#endif

const char* FindNthLineFeedOnlyByByte(const char* data, size_t size, uint64_t& n) {
  return FindNthLineFeedOnlyFrom(data, size, 0, n);
}

size_t ListLineEndsByByte(const char* data, size_t size, LineEnd* ends) {
  return ListLineEndsFrom(data, size, 0, false, ends, 0);
}

using LineEndLister = size_t (*)(const char*, size_t, LineEnd*);

using LineFeedFinder = const char* (*)(const char*, size_t, uint64_t&);

using LineFeedCounter = size_t (*)(const char*, size_t);

using TextFinder = const char* (*)(const char*, size_t, std::string_view);

#if defined(__x86_64__)
const LineEndLister kLineEndLister = HasAvx2() ? ListLineEndsAvx2 : ListLineEndsByByte;
const LineFeedFinder kLineFeedFinder = HasAvx2() ? FindNthLineFeedAvx2 : FindNthLineFeedByByte;
const LineFeedCounter kLineFeedCounter = HasAvx2() ? CountLineFeedsAvx2 : CountLineFeedsByByte;
const TextFinder kTextFinder = HasAvx2() ? FindTextAvx2 : FindTextByByte;
const TextFinder kFoldedFinder = HasAvx2() ? FindFoldedAvx2 : FindFoldedByByte;
const LineFeedFinder kOnlyLineFeedFinder =
    HasAvx2() ? FindNthLineFeedOnlyAvx2 : FindNthLineFeedOnlyByByte;
#else
const LineEndLister kLineEndLister = ListLineEndsByByte;
const LineFeedFinder kLineFeedFinder = FindNthLineFeedByByte;
const LineFeedCounter kLineFeedCounter = CountLineFeedsByByte;
const TextFinder kTextFinder = FindTextByByte;
const TextFinder kFoldedFinder = FindFoldedByByte;
const LineFeedFinder kOnlyLineFeedFinder = FindNthLineFeedOnlyByByte;
#endif

}  // namespace

#if defined(__x86_64__)
bool HasAvx2() {
  // Tests run the suites once more on the kernels an older or another processor takes.
  if (std::getenv("LOGSIFTER_SCALAR_KERNELS")) return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

size_t ListLineEnds(const char* data, size_t size, LineEnd* ends) {
  return kLineEndLister(data, size, ends);
}

const char* FindNthLineFeed(const char* data, size_t size, uint64_t& n) {
  return n == 0 ? nullptr : kLineFeedFinder(data, size, n);
}

size_t CountLineFeeds(const char* data, size_t size) {
  return kLineFeedCounter(data, size);
}

const char* FindNthLineFeedOnly(const char* data, size_t size, uint64_t& n) {
  return n == 0 ? nullptr : kOnlyLineFeedFinder(data, size, n);
}

const char* FindText(const char* data, size_t size, std::string_view text) {
  if (text.empty()) return data;
  return kTextFinder(data, size, text);
}

const char* FindFoldedText(const char* data, size_t size, std::string_view lower) {
  if (lower.empty()) return data;
  return kFoldedFinder(data, size, lower);
}

bool FoldsInAsciiAlone(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && c != 'k' && c != 'K' && c != 's' && c != 'S';
  });
}

const char* FindNonAscii(const char* data, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    if (const int mask = _mm_movemask_epi8(chunk)) return data + i + __builtin_ctz(unsigned(mask));
  }
#endif
  for (; i < size; ++i) {
    if (static_cast<uint8_t>(data[i]) & 0x80) return data + i;
  }
  return nullptr;
}

}  // namespace logsifter::records
