/*
 * Turns the text of a header line into a 32-bit number in one left-to-right pass, and words the
 * error that quotes a header.
 */
#include "records/lists/list_header.h"

#include <charconv>

namespace logsifter::records {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// `value` is written only on success; every false return leaves it as it was.
bool ParseListHeader(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  int base = 10;
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    rest.remove_prefix(2);
  } else if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X")) {
    base = 16;
    rest.remove_prefix(1);
  }
  // Catches empty text, a lone sign and a bare prefix such as "0x".
  if (rest.empty()) return false;
  uint64_t magnitude = 0;
  for (char c : rest) {
    const int digit = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * uint64_t(base) + uint64_t(digit);
    // Tested after each digit, so the 64-bit product cannot overflow however long the text is.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  if (base == 16) {
    // Unsigned negation wraps: "-$1" gives 0xFFFFFFFF, stored as -1, just as "$FFFFFFFF" is.
    const uint32_t pattern = uint32_t(negative ? 0u - uint32_t(magnitude) : uint32_t(magnitude));
    value = int32_t(pattern);
    return true;
  }
  if (negative ? magnitude > 0x80000000ull : magnitude > 0x7FFFFFFFull) return false;
  // Negated in 64 bits because 2147483648, allowed after a minus, does not fit int32_t.
  value = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
  return true;
}

std::string HeaderErrorMessage(std::string_view header) {
  return "'" + std::string(header) + "' is not a valid integer value";
}
}  // namespace logsifter::records
