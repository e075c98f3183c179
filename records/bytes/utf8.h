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

// Beside a line end of a block: the UTF-16 units that the bytes before it, from the block's
// start, give as valid UTF-8, and whether the bytes between it and the entry before may not be
// valid UTF-8 (`unsure`: those are counted character by character). One word, the flag in its
// high bit.
class UnitsAtEnd {
 public:
  UnitsAtEnd() = default;
  constexpr UnitsAtEnd(uint32_t units, bool unsure) : word_(units | (unsure ? kUnsure : 0)) {}
  constexpr uint32_t units() const { return word_ & ~kUnsure; }
  constexpr bool unsure() const { return (word_ & kUnsure) != 0; }
  constexpr void markUnsure() { word_ |= kUnsure; }

 private:
  static constexpr uint32_t kUnsure = uint32_t(1) << 31;
  uint32_t word_;
};
static_assert(sizeof(UnitsAtEnd) == sizeof(uint32_t));

// The UTF-16 units of the lines of a block whose `count` line ends ListLineEnds listed (the last
// entry the block's size), one beside each entry, so that a line's length is the difference of
// two entries.
void CountUnitsAtLineEnds(const char* data, size_t size, const LineEnd* ends, size_t count,
                          UnitsAtEnd* units);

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
