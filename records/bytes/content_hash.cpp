#include "records/bytes/content_hash.h"

#include <xxhash.h>

#include <algorithm>
#include <new>

namespace logsifter::records {

uint64_t ContentHashOf(std::string_view bytes, uint64_t seed) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed);
}

struct ContentHash::State {
  XXH3_state_t* xxh = XXH3_createState();
  ~State() { XXH3_freeState(xxh); }
};

ContentHash::ContentHash() : state_(std::make_unique<State>()) {
  if (!state_->xxh) throw std::bad_alloc();
  restart(0);
}

void ContentHash::restart(uint64_t seed) {
  XXH3_64bits_reset_withSeed(state_->xxh, seed);
  size_ = 0;
  head_.clear();
  tail_.clear();
  tailAt_ = 0;
}

ContentHash::~ContentHash() = default;

void ContentHash::add(const char* data, size_t size) {
  if (size == 0) return;
  XXH3_64bits_update(state_->xxh, data, size);
  size_ += int64_t(size);
  if (head_.size() < kIdentityEdge) {
    head_.append(data, std::min(size, kIdentityEdge - head_.size()));
  }
  // Only the last kIdentityEdge bytes of a block can be among the last of the text.
  if (size >= kIdentityEdge) {
    tail_.assign(data + size - kIdentityEdge, kIdentityEdge);
    tailAt_ = 0;
    return;
  }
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
  return XXH3_64bits_digest(state_->xxh);
}

std::string ContentHash::tailInOrder() const {
  return tailAt_ == 0 ? tail_ : tail_.substr(tailAt_) + tail_.substr(0, tailAt_);
}

uint64_t ContentHash::tail() const {
  return ContentHashOf(tailInOrder());
}

std::optional<int64_t> ContentHash::bytesAfterLastLineFeed() const {
  const std::string last = tailInOrder();
  const size_t lineFeed = last.rfind('\n');
  if (lineFeed != std::string::npos) return int64_t(last.size() - lineFeed - 1);
  // Every byte given is in the window: none of them is a line feed.
  if (size_ == int64_t(last.size())) return size_;
  return std::nullopt;
}

}  // namespace logsifter::records
