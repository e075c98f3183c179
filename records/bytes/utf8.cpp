#include "records/bytes/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "records/bytes/byte_scan.h"

namespace logsifter::records {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

inline bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the valid sequence at bytes[i], or 0 when the byte there starts none.
inline size_t SequenceLength(std::string_view bytes, size_t i) {
  const auto at = [&](size_t k) -> unsigned char {
    return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0;
  };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  const unsigned char second = at(1);
  if (lead >= 0xC2 && lead <= 0xDF) return IsContinuation(second) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return second >= low && second <= high && IsContinuation(at(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return second >= low && second <= high && IsContinuation(at(2)) && IsContinuation(at(3)) ? 4
                                                                                             : 0;
  }
  return 0;
}

}  // namespace

namespace {

// Character by character: right for any bytes, valid UTF-8 or not.
Utf16Units Utf16LengthByCharacter(std::string_view bytes) {
  // ASCII is passed eight bytes at a time where whole words of it stand, and the three-byte
  // characters of Hangul and most other scripts are taken without decoding them further.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t units = 0;
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      ++i;
      ++units;
      for (uint64_t word; i + 8 <= size; i += 8, units += 8) {
        std::memcpy(&word, data + i, 8);
        if (word & 0x8080808080808080ull) break;
      }
      continue;
    }
    if ((lead & 0xF0) == 0xE0 && i + 2 < size) {
      // E0 and ED narrow the second byte's range, as SequenceLength has it.
      const unsigned char second = data[i + 1];
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      if (second >= low && second <= high && IsContinuation(data[i + 2])) {
        ++units;
        i += 3;
        continue;
      }
    }
    const size_t length = SequenceLength(bytes, i);
    units += length == 4 ? 2 : 1;
    i += length == 0 ? 1 : length;
  }
  return {int64_t(units)};
}

#if defined(__x86_64__)
// The last `count` (under 32) bytes of a text, followed by zeros. Every line has such a chunk:
// where the 32 bytes from `data` lie in one page they are loaded at once, bytes after the text
// included, and those masked off; only near a page's end are they copied first.
alignas(64) constexpr char kKeptBytes[64] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
__attribute__((target("avx2"), no_sanitize_address)) inline __m256i LastChunk(const char* data,
                                                                              size_t count) {
  constexpr uintptr_t kPage = 4096;
  if ((reinterpret_cast<uintptr_t>(data) & (kPage - 1)) <= kPage - 32) {
    const __m256i kept =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeptBytes + 32 - count));
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)), kept);
  }
  alignas(32) char tail[32] = {};
  std::memcpy(tail, data, count);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
}

// Valid UTF-8, 32 bytes at a time: a text decodes to a unit for every byte that is no
// continuation byte, and a second for every four-byte character. Whether the bytes are valid
// UTF-8 is found in the same pass from the high and low halves of each byte and of the one before
// it (Keiser and Lemire's three tables); the units of text that is not are counted character by
// character. Returns -1 then.
// The error bits of Keiser and Lemire's validation: which of them a byte's high or low half, or
// the next byte's high half, may stand for; a pair of bytes is wrong where all three agree.
constexpr uint8_t kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                  kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6,
                  kOverlong4 = 1 << 6, kTwoConts = 1 << 7;
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
constexpr uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr uint8_t kFirstHigh[16] = {kTooLong,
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
constexpr uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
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
constexpr uint8_t kSecondHigh[16] = {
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
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

__attribute__((target("avx2"), always_inline)) inline __m256i HighHalves(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

// Valid UTF-8, 32 bytes at a time: a text decodes to a unit for every byte that is no
// continuation byte, and a second for every four-byte character. Whether the bytes are valid
// UTF-8 is found in the same pass, from the halves of each byte and of the one before it; -1 for
// bytes that are not, whose units are counted character by character.
__attribute__((target("avx2"))) int64_t ValidUtf16LengthAvx2(const char* data, size_t size) {
  const __m256i firstHigh = Table(kFirstHigh);
  const __m256i firstLow = Table(kFirstLow);
  const __m256i secondHigh = Table(kSecondHigh);
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  // Where a chunk's last three bytes begin a character that the next chunk must finish.
  const __m256i lastLeads = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
  __m256i previous = _mm256_setzero_si256();
  __m256i unfinished = _mm256_setzero_si256();
  __m256i error = _mm256_setzero_si256();
  int64_t units = 0;
  for (size_t at = 0; at < size; at += 32) {
    __m256i input;
    uint32_t present = ~0u;
    if (at + 32 <= size) {
      input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    } else {
      // Zeros after the end, which find a character cut short.
      input = LastChunk(data + at, size - at);
      present = (1u << (size - at)) - 1;
    }
    if (_mm256_movemask_epi8(input) == 0) {
      // ASCII: a unit a byte, and wrong only after a character left unfinished.
      error = _mm256_or_si256(error, unfinished);
      unfinished = _mm256_setzero_si256();
      units += __builtin_popcount(present);
      previous = input;
      continue;
    }
    const __m256i carried = _mm256_permute2x128_si256(previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, carried, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, carried, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, carried, 13);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(firstHigh, HighHalves(prev1)),
                         _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, lowNibble))),
        _mm256_shuffle_epi8(secondHigh, HighHalves(input)));
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i mustContinue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(mustContinue, special));
    unfinished = _mm256_subs_epu8(input, lastLeads);
    // Continuation bytes are 10xxxxxx: below -64 as signed bytes. Four-byte leads are 0xF0 on.
    const uint32_t continuation =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), input)));
    const uint32_t fourByteLead = uint32_t(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_max_epu8(input, _mm256_set1_epi8(char(0xF0))), input)));
    units +=
        __builtin_popcount(~continuation & present) + __builtin_popcount(fourByteLead & present);
    previous = input;
  }
  error = _mm256_or_si256(error, unfinished);
  if (!_mm256_testz_si256(error, error)) return -1;
  return units;
}

const bool kAvx2 = HasAvx2();
#endif

}  // namespace

std::optional<Utf16Units> ValidUtf16Length(std::string_view bytes) {
#if defined(__x86_64__)
  if (kAvx2) {
    if (const int64_t units = ValidUtf16LengthAvx2(bytes.data(), bytes.size()); units >= 0)
      return Utf16Units{units};
  }
#endif
  return std::nullopt;
}

Utf16Units Utf16Length(std::string_view bytes) {
  if (const std::optional<Utf16Units> units = ValidUtf16Length(bytes)) return *units;
  return Utf16LengthByCharacter(bytes);
}

std::string_view Utf16Substring(std::string_view bytes, Utf16Units start, Utf16Units count,
                                std::string& scratch) {
  if (count.value <= 0) return {};
  const size_t first = start.value < 1 ? 0 : size_t(start.value) - 1;
  const size_t last = first + size_t(count.value);  // one past the last unit taken
  if (IsAscii(bytes.data(), std::min(bytes.size(), last))) {
    if (first >= bytes.size()) return {};
    return bytes.substr(first, last - first);
  }
  // Walk the characters; the result is a plain view unless a character had to be replaced.
  size_t unit = 0;
  size_t i = 0;
  size_t viewBegin = std::string_view::npos;
  size_t viewEnd = 0;
  bool rebuilt = false;
  scratch.clear();
  while (i < bytes.size() && unit < last) {
    const size_t length = SequenceLength(bytes, i);
    const size_t width = length == 4 ? 2 : 1;
    const size_t byteLength = length == 0 ? 1 : length;
    const bool whole = unit >= first && unit + width <= last;
    const bool partial = !whole && unit + width > first;
    if (whole && length != 0) {
      if (viewBegin == std::string_view::npos) viewBegin = i;
      viewEnd = i + byteLength;
      if (rebuilt) scratch.append(bytes.substr(i, byteLength));
    } else if (whole || partial) {
      if (!rebuilt) {
        if (viewBegin != std::string_view::npos) {
          scratch.assign(bytes.substr(viewBegin, viewEnd - viewBegin));
        }
        rebuilt = true;
      }
      scratch.append(kReplacement);
    }
    unit += width;
    i += byteLength;
  }
  if (rebuilt) return scratch;
  if (viewBegin == std::string_view::npos) return {};
  return bytes.substr(viewBegin, viewEnd - viewBegin);
}

}  // namespace logsifter::records
