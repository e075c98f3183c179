#pragma once

// For the scans of this room only: UTF-8 checked and counted in UTF-16 units 32 bytes at a time,
// in the same pass that looks at the bytes for another reason.

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace logsifter::records::utf8_check {

// The error bits of Keiser and Lemire's validation: which of them a byte's high or low half, or
// the next byte's high half, may stand for; a pair of bytes is wrong where all three agree.
constexpr uint8_t kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                  kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6,
                  kOverlong4 = 1 << 6, kTwoConts = 1 << 7;
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
constexpr uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
alignas(16) constexpr uint8_t kFirstHigh[16] = {kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTwoConts,
                                                kTwoConts,
                                                kTwoConts,
                                                kTwoConts,
                                                kTooShort | kOverlong2,
                                                kTooShort,
                                                kTooShort | kOverlong3 | kSurrogate,
                                                kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                               kCarry | kOverlong2,
                                               kCarry,
                                               kCarry,
                                               kCarry | kTooLarge,
                                               kLarge,
                                               kLarge,
                                               kLarge,
                                               kLarge,
                                               kLarge,
                                               kLarge,
                                               kLarge,
                                               kLarge,
                                               kLarge | kSurrogate,
                                               kLarge,
                                               kLarge};
alignas(16) constexpr uint8_t kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

__attribute__((target("avx2"), always_inline)) inline __m256i Table(const uint8_t (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// The check's tables and constants, made once before a loop: made inside it, they would be made
// again for every 32 bytes.
struct Constants {
  __m256i firstHigh, firstLow, secondHigh, lowNibble, lastLeads, thirdLead, fourthLead, highBit,
      continuationBelow, fourByteLead;
};

__attribute__((target("avx2"), always_inline)) inline Constants MakeConstants() {
  return {Table(kFirstHigh), Table(kFirstLow), Table(kSecondHigh), _mm256_set1_epi8(0x0F),
          // Where a chunk's last three bytes begin a character that the next chunk must finish.
          _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xF0 - 1),
                           char(0xE0 - 1), char(0xC0 - 1)),
          _mm256_set1_epi8(char(0xE0 - 0x80)), _mm256_set1_epi8(char(0xF0 - 0x80)),
          _mm256_set1_epi8(char(0x80)), _mm256_set1_epi8(-64), _mm256_set1_epi8(char(0xF0))};
}

// What the check carries from one 32 bytes to the next: those bytes, and where their last three
// began a character that the next ones must finish.
struct Carried {
  __m256i previous;
  __m256i unfinished;
};

__attribute__((target("avx2"), always_inline)) inline Carried Start() {
  return {_mm256_setzero_si256(), _mm256_setzero_si256()};
}

// The errors found in the 32 bytes `input`, which follow those `carried` holds: none when they and
// the characters the bytes before began are valid UTF-8. An error stands in the byte where it is
// seen, up to three bytes after the character it belongs to.
__attribute__((target("avx2"), always_inline)) inline __m256i Errors(__m256i input,
                                                                     Carried& carried,
                                                                     const Constants& k) {
  if (_mm256_movemask_epi8(input) == 0) {
    // ASCII: wrong only after a character left unfinished.
    const __m256i errors = carried.unfinished;
    carried = {input, _mm256_setzero_si256()};
    return errors;
  }
  const __m256i before = _mm256_permute2x128_si256(carried.previous, input, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(input, before, 15);
  const __m256i prev2 = _mm256_alignr_epi8(input, before, 14);
  const __m256i prev3 = _mm256_alignr_epi8(input, before, 13);
  const __m256i highHalves = _mm256_and_si256(_mm256_srli_epi16(input, 4), k.lowNibble);
  const __m256i prevHighHalves = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), k.lowNibble);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(k.firstHigh, prevHighHalves),
                       _mm256_shuffle_epi8(k.firstLow, _mm256_and_si256(prev1, k.lowNibble))),
      _mm256_shuffle_epi8(k.secondHigh, highHalves));
  const __m256i third = _mm256_subs_epu8(prev2, k.thirdLead);
  const __m256i fourth = _mm256_subs_epu8(prev3, k.fourthLead);
  const __m256i mustContinue = _mm256_and_si256(_mm256_or_si256(third, fourth), k.highBit);
  carried = {input, _mm256_subs_epu8(input, k.lastLeads)};
  return _mm256_xor_si256(mustContinue, special);
}

// The bytes that begin a UTF-16 unit of valid UTF-8: every byte that is no continuation byte
// (10xxxxxx, below -64 as a signed byte).
__attribute__((target("avx2"), always_inline)) inline uint32_t UnitBits(__m256i input,
                                                                        const Constants& k) {
  return ~uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(k.continuationBelow, input)));
}

// The bytes that begin a four-byte character, which counts a second unit: 0xF0 on.
__attribute__((target("avx2"), always_inline)) inline uint32_t SecondUnitBits(__m256i input,
                                                                              const Constants& k) {
  return uint32_t(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(input, k.fourByteLead), input)));
}

}  // namespace logsifter::records::utf8_check

#endif
