/*
 * Hashes a text fed block by block with streaming XXH3, and copies its first and last 64 KiB aside
 * to be hashed on their own. restart() sets the seed and what is kept, then add() takes the blocks
 * in order. Results may be read between adds, as reading changes no state.
 */
#include "records/bytes/content_hash.h"

// Compiled in here, where its loop is built for this target: the shared library's is slower.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <new>

#include "records/bytes/byte_scan.h"

namespace logsifter::records {

namespace {

void ContentHashUpdate(XXH3_state_t* state, const char* data, size_t size) {
  XXH3_64bits_update(state, data, size);
}

}  // namespace

#if defined(__x86_64__)
void ContentHashUpdateAvx2(XXH3_state_t* state, const char* data, size_t size);
namespace {
using Update = void (*)(XXH3_state_t*, const char*, size_t);
// Set during static initialization and null until then, so add() must not hash from another file's
// static initializer.
const Update kUpdate = HasAvx2() ? ContentHashUpdateAvx2 : ContentHashUpdate;
}  // namespace
#else
namespace {
constexpr auto kUpdate = ContentHashUpdate;
}  // namespace
#endif

uint64_t ContentHashOf(std::string_view bytes, uint64_t seed) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed);
}

struct ContentHash::State {
  XXH3_state_t* xxh = XXH3_createState();
  ~State() { XXH3_freeState(xxh); }
};

ContentHash::ContentHash() : state_(std::make_unique<State>()) {
  if (!state_->xxh) throw std::bad_alloc();
  restart(0, true);
}

void ContentHash::restart(uint64_t seed, bool keepEdges, bool hashBytes) {
  XXH3_64bits_reset_withSeed(state_->xxh, seed);
  size_ = 0;
  keepEdges_ = keepEdges;
  hashBytes_ = hashBytes;
  head_.clear();
  tail_.clear();
  tailAt_ = 0;
}

// Defined here because unique_ptr can delete State only where it is complete.
ContentHash::~ContentHash() = default;

void ContentHash::add(const char* data, size_t size) {
  if (size == 0) return;
  size_ += int64_t(size);
  if (hashBytes_) kUpdate(state_->xxh, data, size);
  if (!keepEdges_) return;
  if (head_.size() < kIdentityEdge) {
    head_.append(data, std::min(size, kIdentityEdge - head_.size()));
  }
  // Only the last kIdentityEdge bytes of a block can be among the last of the text.
  if (size >= kIdentityEdge) {
    tail_.assign(data + size - kIdentityEdge, kIdentityEdge);
    tailAt_ = 0;
    return;
  }
  // The ring first fills with tailAt_ at 0, then overwrites its oldest bytes. When full with
  // tailAt_ at 65000, 1000 bytes go in as 536 up to the end and 464 from the start, leaving
  // tailAt_ at 464.
  for (size_t taken = 0; taken < size;) {
    if (tail_.size() < kIdentityEdge) {
      const size_t room = std::min(size - taken, kIdentityEdge - tail_.size());
      tail_.append(data + taken, room);
      taken += room;
      continue;
    }
    const size_t room = std::min(size - taken, kIdentityEdge - tailAt_);
    std::copy_n(data + taken, room, tail_.begin() + tailAt_);
    tailAt_ = (tailAt_ + room) % kIdentityEdge;
    taken += room;
  }
}

uint64_t ContentHash::whole() const {
  return hashBytes_ ? XXH3_64bits_digest(state_->xxh) : 0;
}

std::string ContentHash::tailInOrder() const {
  return tailAt_ == 0 ? tail_ : tail_.substr(tailAt_) + tail_.substr(0, tailAt_);
}

uint64_t ContentHash::tail() const {
  return ContentHashOf(tailInOrder());
}

// For "ab\ncd" the LF stands at 2 of 5 bytes, giving 2.
std::optional<int64_t> BytesAfterLastLineFeed(std::string_view last, bool whole) {
  const size_t lineFeed = last.rfind('\n');
  if (lineFeed != std::string::npos) return int64_t(last.size() - lineFeed - 1);
  if (whole) return int64_t(last.size());
  return std::nullopt;
}

std::optional<int64_t> ContentHash::bytesAfterLastLineFeed() const {
  const std::string last = tailInOrder();
  // The sizes are equal only while the tail still holds the whole text. Without kept edges the
  // tail is empty, so any bytes given yield nullopt.
  return BytesAfterLastLineFeed(last, size_ == int64_t(last.size()));
}

}  // namespace logsifter::records
