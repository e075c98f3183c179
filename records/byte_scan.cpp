/*
 * Finds line breaks (LF, CR or 0x1A) and bytes with the high bit set, many bytes a step where the
 * processor allows. FindLineBreakByte and MarkLineBreaks go through pointers set once at start-up,
 * to the AVX2 versions where the processor has them and to the narrower ones otherwise; both
 * routes give the same results. Each wide loop takes whole chunks only and leaves the rest to a
 * narrower loop, so nothing is read past size.
 */
#include "records/byte_scan.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace records {

namespace {

// The vector loops compare with the same three bytes; a change here must be made there as well.
bool IsBreakByte(char c) {
  return c == '\n' || c == '\r' || c == 0x1A;
}

// The scalar and sixteen-byte steps, from byte `i` on; `highBits` holds the high bits seen so far.
const char* FindLineBreakByteFrom(const char* data, size_t size, size_t i, unsigned highBits,
                                  bool& ascii) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i mark = _mm_set1_epi8(0x1A);
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)),
                     _mm_cmpeq_epi8(chunk, mark));
    const unsigned high = unsigned(_mm_movemask_epi8(chunk));
    if (const unsigned mask = unsigned(_mm_movemask_epi8(hits))) {
      const unsigned at = unsigned(__builtin_ctz(mask));
      // Keeps only the high bits before the break: with at = 5 the mask is 31, bits 0 to 4.
      ascii = (highBits | (high & ((1u << at) - 1))) == 0;
      return data + i + at;
    }
    highBits |= high;
  }
#endif
  for (; i < size; ++i) {
    if (IsBreakByte(data[i])) break;
    highBits |= static_cast<uint8_t>(data[i]) & 0x80;
  }
  // Without a break this speaks for all the bytes; with size 0 it is true and null is returned.
  ascii = highBits == 0;
  return i < size ? data + i : nullptr;
}

#if defined(__x86_64__)
// Thirty-two bytes a step: the line scan is the largest share of a command's own time.
__attribute__((target("avx2"))) const char* FindLineBreakByteAvx2(const char* data, size_t size,
                                                                  bool& ascii) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i mark = _mm256_set1_epi8(0x1A);
  unsigned highBits = 0;
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i hits =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, lf), _mm256_cmpeq_epi8(chunk, cr)),
                        _mm256_cmpeq_epi8(chunk, mark));
    const unsigned high = unsigned(_mm256_movemask_epi8(chunk));
    if (const unsigned mask = unsigned(_mm256_movemask_epi8(hits))) {
      const unsigned at = unsigned(__builtin_ctz(mask));
      ascii = (highBits | (high & ((1u << at) - 1))) == 0;
      return data + i + at;
    }
    highBits |= high;
  }
  // Under 32 bytes remain, and highBits goes along so that ascii covers the chunks already passed.
  // Of 50 bytes, 32 are scanned here, then 16 in one step and 2 singly.
  return FindLineBreakByteFrom(data, size, i, highBits, ascii);
}
#endif

// The marks of the bytes from `i` on, one at a time, into words already cleared.
void MarkLineBreaksFrom(const char* data, size_t size, size_t i, uint64_t* breaks, uint64_t* high) {
  for (; i < size; ++i) {
    // Byte 70 is bit 6 of word 1.
    const uint64_t bit = uint64_t(1) << (i % 64);
    if (IsBreakByte(data[i])) breaks[i / 64] |= bit;
    if (static_cast<uint8_t>(data[i]) & 0x80) high[i / 64] |= bit;
  }
}

#if defined(__x86_64__)
// Sixty-four bytes a step fill one word of each array, assigned whole, so what the arrays held
// before does not matter.
__attribute__((target("avx2"))) void MarkLineBreaksAvx2(const char* data, size_t size,
                                                        uint64_t* breaks, uint64_t* high) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i mark = _mm256_set1_epi8(0x1A);
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    const __m256i lowHits =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(low, lf), _mm256_cmpeq_epi8(low, cr)),
                        _mm256_cmpeq_epi8(low, mark));
    const __m256i upperHits =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(upper, lf), _mm256_cmpeq_epi8(upper, cr)),
                        _mm256_cmpeq_epi8(upper, mark));
    // The cast to uint32_t comes first because the mask is an int: with its top bit set, widening
    // it directly would fill the upper 32 bits with ones.
    breaks[i / 64] = uint64_t(uint32_t(_mm256_movemask_epi8(lowHits))) |
                     uint64_t(uint32_t(_mm256_movemask_epi8(upperHits))) << 32;
    high[i / 64] = uint64_t(uint32_t(_mm256_movemask_epi8(low))) |
                   uint64_t(uint32_t(_mm256_movemask_epi8(upper))) << 32;
  }
  // The byte loop only adds bits to the last, partial word, so it is cleared here; when size is a
  // multiple of 64 there is no such word to write.
  if (i < size) breaks[i / 64] = high[i / 64] = 0;
  MarkLineBreaksFrom(data, size, i, breaks, high);
}
#endif

void MarkLineBreaksByByte(const char* data, size_t size, uint64_t* breaks, uint64_t* high) {
  for (size_t w = 0; w < MarkWords(size); ++w) breaks[w] = high[w] = 0;
  MarkLineBreaksFrom(data, size, 0, breaks, high);
}

const char* FindLineBreakByteSse2(const char* data, size_t size, bool& ascii) {
  return FindLineBreakByteFrom(data, size, 0, 0, ascii);
}

using LineBreakScan = const char* (*)(const char*, size_t, bool&);
using LineBreakMarker = void (*)(const char*, size_t, uint64_t*, uint64_t*);

#if defined(__x86_64__)
bool HasAvx2() {
  // This runs while statics are initialised, so the processor data is set up here before it is
  // asked.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Set during static initialisation, so static initialisers in other files must not rely on these
// scans.
const LineBreakScan kLineBreakScan = HasAvx2() ? FindLineBreakByteAvx2 : FindLineBreakByteSse2;
const LineBreakMarker kLineBreakMarker = HasAvx2() ? MarkLineBreaksAvx2 : MarkLineBreaksByByte;
#else
const LineBreakScan kLineBreakScan = FindLineBreakByteSse2;
const LineBreakMarker kLineBreakMarker = MarkLineBreaksByByte;
#endif

}  // namespace

const char* FindLineBreakByte(const char* data, size_t size, bool& ascii) {
  return kLineBreakScan(data, size, ascii);
}

void MarkLineBreaks(const char* data, size_t size, uint64_t* breaks, uint64_t* high) {
  kLineBreakMarker(data, size, breaks, high);
}

const char* FindNonAscii(const char* data, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // The lowest set bit is the first such byte; the count is undefined for zero, hence the test
    // before it.
    if (const int mask = _mm_movemask_epi8(chunk)) return data + i + __builtin_ctz(unsigned(mask));
  }
#endif
  for (; i < size; ++i) {
    if (static_cast<uint8_t>(data[i]) & 0x80) return data + i;
  }
  return nullptr;
}

}  // namespace records
