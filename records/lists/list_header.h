#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logsifter::records {

// A list file: a header line holding a count, then the entries in list order, every line ended by
// CR LF, no byte-order mark.

// Reads a header as the list loader takes it: leading spaces, an optional sign, then decimal
// digits in the 32-bit signed range, or after "$", "x", "X", "0x" or "0X" hexadecimal digits that
// fit 32 bits, taken as a bit pattern. Nothing may follow the digits.
bool ParseListHeader(std::string_view text, int32_t& value);

// "'%s' is not a valid integer value", the header quoted.
std::string HeaderErrorMessage(std::string_view header);

}  // namespace logsifter::records
