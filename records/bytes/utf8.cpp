#include "records/bytes/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "records/bytes/byte_scan.h"
#include "records/bytes/utf8_check.h"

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
// The last `count` (under 32) bytes of a text, followed by zeros, which find a character cut
// short. Copied, so that no byte after the text is read.
__attribute__((target("avx2"))) inline __m256i LastChunk(const char* data, size_t count) {
  alignas(32) char tail[32] = {};
  std::memcpy(tail, data, count);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
}

// Valid UTF-8, 32 bytes at a time: a text decodes to a unit for every byte that is no
// continuation byte, and a second for every four-byte character. Whether the bytes are valid
// UTF-8 is found in the same pass; -1 for bytes that are not, whose units are counted character
// by character.
__attribute__((target("avx2"))) int64_t ValidUtf16LengthAvx2(const char* data, size_t size) {
  const utf8_check::Constants k = utf8_check::MakeConstants();
  utf8_check::Carried carried = utf8_check::Start();
  __m256i errors = _mm256_setzero_si256();
  int64_t units = 0;
  for (size_t at = 0; at < size; at += 32) {
    __m256i input;
    uint32_t present = ~0u;
    if (at + 32 <= size) {
      input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    } else {
      input = LastChunk(data + at, size - at);
      present = (1u << (size - at)) - 1;
    }
    errors = _mm256_or_si256(errors, utf8_check::Errors(input, carried, k));
    units += __builtin_popcount(utf8_check::UnitBits(input, k) & present) +
             __builtin_popcount(utf8_check::SecondUnitBits(input, k) & present);
  }
  errors = _mm256_or_si256(errors, carried.unfinished);
  if (!_mm256_testz_si256(errors, errors)) return -1;
  return units;
}

// The units before each line end, a line at a time: a line of ASCII counts its bytes, a wide one
// is counted and checked as UTF-8 alone. For blocks of few wide lines.
__attribute__((target("avx2"))) void CountUnitsLineByLineAvx2(const char* data, size_t size,
                                                              const LineEnd* ends, size_t count,
                                                              UnitsAtEnd* units) {
  uint32_t counted = 0;  // the units of the bytes before the entry's line, its break included
  uint32_t begin = 0;    // where the entry's line begins
  const size_t closing = count - 1;
  for (size_t k = 0; k < closing; ++k) {
    const uint32_t end = ends[k].at();
    uint32_t lineUnits = end - begin;
    bool unsure = false;
    if (ends[k].highBefore()) {
      const int64_t valid = ValidUtf16LengthAvx2(data + begin, lineUnits);
      unsure = valid < 0;
      if (!unsure) lineUnits = uint32_t(valid);
    }
    counted += lineUnits;
    units[k] = UnitsAtEnd(counted, unsure);
    counted += 1;
    begin = end + 1;
  }
  units[closing] = UnitsAtEnd(uint32_t(size), true);
}

// The units before each line end, from a pass over every byte, 32 at a time, that counts them and
// checks them as UTF-8, and a pass over the ends, each counted from the 32 bytes it stands in:
// loops without a turn that depends on where the lines end. For blocks of many wide lines.
// An error is seen up to three bytes after the character it belongs to: a line is unsure when an
// error is seen in the 32 bytes from its first byte to two after its end. The last bytes, fewer
// than 32, are not checked: their lines are unsure too.
__attribute__((target("avx2"))) void CountUnitsInOnePassAvx2(const char* data, size_t size,
                                                             const LineEnd* ends, size_t count,
                                                             UnitsAtEnd* units) {
  struct Chunk {
    uint32_t before;  // the units of the bytes before it
    uint32_t unitBits;
    uint32_t secondUnitBits;
  };
  thread_local std::vector<Chunk> chunks;
  thread_local std::vector<size_t> wrong;  // the chunks where an error is seen, in order
  const size_t whole = size / 32;
  chunks.resize(whole);
  wrong.clear();
  Chunk* const table = chunks.data();
  const utf8_check::Constants k = utf8_check::MakeConstants();
  utf8_check::Carried carried = utf8_check::Start();
  uint32_t counted = 0;
  for (size_t c = 0; c < whole; ++c) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * c));
    const __m256i errors = utf8_check::Errors(input, carried, k);
    uint32_t unitBits = ~0u;
    uint32_t secondUnitBits = 0;
    if (_mm256_movemask_epi8(input) != 0) {
      unitBits = utf8_check::UnitBits(input, k);
      secondUnitBits = utf8_check::SecondUnitBits(input, k);
    }
    table[c] = {counted, unitBits, secondUnitBits};
    counted += uint32_t(__builtin_popcount(unitBits) + __builtin_popcount(secondUnitBits));
    if (!_mm256_testz_si256(errors, errors)) wrong.push_back(c);
  }
  const size_t closing = count - 1;
  size_t checked = 0;  // the entries in the bytes checked
  for (; checked < closing && ends[checked].at() < 32 * whole; ++checked) {
    const uint32_t at = ends[checked].at();
    const Chunk& chunk = table[at / 32];
    const uint32_t before = (uint32_t(1) << (at % 32)) - 1;
    units[checked] = UnitsAtEnd(chunk.before + uint32_t(__builtin_popcount(chunk.unitBits & before) +
                                                        __builtin_popcount(chunk.secondUnitBits & before)),
                                false);
  }
  for (size_t last = checked; last < count; ++last) units[last] = UnitsAtEnd(counted, true);
  // Errors are rare: each line is looked at only when there are any.
  size_t error = 0;
  uint32_t begin = 0;  // the line's first byte
  for (size_t line = 0; line < checked && error < wrong.size(); ++line) {
    const uint32_t end = ends[line].at();
    while (error < wrong.size() && wrong[error] < begin / 32) ++error;
    if (error < wrong.size() && wrong[error] <= (end + 2) / 32) units[line].markUnsure();
    begin = end + 1;
  }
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

void CountUnitsAtLineEnds(const char* data, size_t size, const LineEnd* ends, size_t count,
                          UnitsAtEnd* units) {
#if defined(__x86_64__)
  if (kAvx2) {
    // One pass over every byte costs about what counting a third of them line by line does.
    size_t wide = 0;
    for (size_t k = 0; k < count; ++k) wide += ends[k].highBefore();
    if (wide * 3 < count) return CountUnitsLineByLineAvx2(data, size, ends, count, units);
    return CountUnitsInOnePassAvx2(data, size, ends, count, units);
  }
#endif
  for (size_t k = 0; k < count; ++k) units[k] = UnitsAtEnd(0, true);
}

Utf16Units Utf16Length(std::string_view bytes) {
  if (const std::optional<Utf16Units> units = ValidUtf16Length(bytes)) return *units;
  return Utf16LengthByCharacter(bytes);
}

std::string_view Utf16SubstringOfText(std::string_view bytes, Utf16Units start, Utf16Units count,
                                      std::string& scratch) {
  const size_t first = start.value < 1 ? 0 : size_t(start.value) - 1;
  const size_t last = first + size_t(count.value);  // one past the last unit taken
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
