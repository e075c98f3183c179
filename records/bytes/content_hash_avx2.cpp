// XXH3 built for processors with AVX2, which hash a log twice as fast as with SSE2 alone: the same
// results, chosen at start where the processor has it. The only code of this file built with AVX2.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstddef>

namespace logsifter::records {

void ContentHashUpdateAvx2(XXH3_state_t* state, const char* data, size_t size) {
  XXH3_64bits_update(state, data, size);
}

}  // namespace logsifter::records
