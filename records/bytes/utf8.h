#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/bytes/byte_scan.h"

namespace logsifter::records {

// Text is UTF-8. Positions and lengths in the record rules count UTF-16 code units of the decoded
// text: a character outside the Basic Multilingual Plane counts two, and every byte that is not
// part of a valid sequence decodes to one U+FFFD.

// A length or a position counted in UTF-16 code units: a type of its own, so that a count of
// units never passes for a count of bytes or of lines without a word that says why.
struct Utf16Units {
  int64_t value = 0;
  friend constexpr auto operator<=>(Utf16Units, Utf16Units) = default;
};

// The number of UTF-16 code units that `bytes` decode to.
Utf16Units Utf16Length(std::string_view bytes);
// The same for bytes that are valid UTF-8, counted many at a time; nothing when they are not, or
// when this processor has no quick way to tell.
std::optional<Utf16Units> ValidUtf16Length(std::string_view bytes);

// The UTF-16 units of the lines of a block whose `count` line ends ListLineEnds listed (the last
// entry the block's size): beside each entry, `units` gets the units that the bytes before it,
// from the block's start, give as valid UTF-8, so that a line's length is the difference of two
// entries. kUnitsUnsure is set where the bytes between an entry and the one before may not be
// valid UTF-8: those are counted character by character.
constexpr uint32_t kUnitsUnsure = uint32_t(1) << 31;
void CountUnitsAtLineEnds(const char* data, size_t size, const uint32_t* ends, size_t count,
                          uint32_t* units);

// The characters from 1-based position `start`, at most `count` of them. A start below 1 begins
// at the first character without reducing the count; a start past the end or a negative count
// gives the empty text. The result is a view of `bytes` where they are valid UTF-8; otherwise it
// is built in `scratch` with U+FFFD for each invalid byte and each surrogate half cut off.
// Inline where the bytes up to the last one taken are ASCII, as a key and a date of every line
// nearly always are: they are cut at every line.
std::string_view Utf16SubstringOfText(std::string_view bytes, Utf16Units start, Utf16Units count,
                                      std::string& scratch);
inline std::string_view Utf16Substring(std::string_view bytes, Utf16Units start, Utf16Units count,
                                       std::string& scratch) {
  if (count.value <= 0) return {};
  const size_t first = start.value < 1 ? 0 : size_t(start.value) - 1;
  const size_t last = first + size_t(count.value);  // one past the last unit taken
  if (!IsAscii(bytes.data(), std::min(bytes.size(), last))) {
    return Utf16SubstringOfText(bytes, start, count, scratch);
  }
  if (first >= bytes.size()) return {};
  return bytes.substr(first, last - first);
}

}  // namespace logsifter::records
