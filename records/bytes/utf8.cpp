#include "records/bytes/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

Utf16Units Utf16Length(std::string_view bytes) {
  // Asked of every line that is not all ASCII: one pass with no call per character. ASCII is
  // passed eight bytes at a time where whole words of it stand, and the three-byte characters of
  // Hangul and most other scripts are taken without decoding them further.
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
