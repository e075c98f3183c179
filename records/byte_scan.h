#pragma once

#include <cstddef>

namespace records {

// Scans over whole blocks of bytes, sixteen or thirty-two at a time where the processor allows: the
// loops that every line passes through.

// The first LF, CR or 0x1A among `size` bytes, or null when there is none. `ascii` tells whether
// every byte before it has its high bit clear, found by the same pass.
const char* FindLineBreakByte(const char* data, size_t size, bool& ascii);

// The first byte with its high bit set, or null when there is none.
const char* FindNonAscii(const char* data, size_t size);

// True when no byte has its high bit set.
bool IsAscii(const char* data, size_t size);

}  // namespace records
