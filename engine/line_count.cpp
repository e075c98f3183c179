#include "engine/line_count.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "engine/plain_file.h"
#include "records/bytes/byte_scan.h"

namespace logsifter::engine {

namespace {

constexpr int64_t kStretch = int64_t(512) << 10;
// Stretches counted between two hand-ons: their results wait in memory meanwhile.
constexpr size_t kStretchesAtOnce = 1024;
// Every this many line feeds of a stretch, where it stands: a step's start is found from the
// nearest of them.
constexpr int64_t kMarkEvery = 64;

// The line feeds of one stretch: how many, the first and the last, and every kMarkEvery-th.
struct StretchCount {
  int64_t feeds = 0;
  int64_t first = -1;
  int64_t last = -1;
  std::vector<int64_t> marks;  // of the line feeds kMarkEvery, 2 * kMarkEvery, ...
  std::exception_ptr failure;
};

StretchCount CountStretch(const PlainFile& file, int64_t at, int64_t end, std::string& bytes) {
  StretchCount count;
  file.readAt(at, size_t(end - at), bytes);
  const char* const data = bytes.data();
  const size_t size = bytes.size();
  for (size_t pos = 0;;) {
    uint64_t wanted = uint64_t(kMarkEvery);
    const char* found = records::FindNthLineFeedOnly(data + pos, size - pos, wanted);
    if (!found) {
      count.feeds += kMarkEvery - int64_t(wanted);
      break;
    }
    count.feeds += kMarkEvery;
    count.marks.push_back(at + (found - data));
    pos = size_t(found - data) + 1;
  }
  if (count.feeds > 0) {
    count.first = at + (static_cast<const char*>(memchr(data, '\n', size)) - data);
    count.last = at + (static_cast<const char*>(memrchr(data, '\n', size)) - data);
  }
  return count;
}

// Where the `n`-th line feed of a stretch stands (from 1), told by its marks and read on from the
// nearest before it.
int64_t NthFeedOf(const PlainFile& file, const StretchCount& count, int64_t stretchAt,
                  int64_t stretchEnd, int64_t n, std::string& bytes) {
  const int64_t marked = n / kMarkEvery;
  if (n % kMarkEvery == 0) return count.marks[size_t(marked - 1)];
  int64_t at = marked == 0 ? stretchAt : count.marks[size_t(marked - 1)] + 1;
  uint64_t left = uint64_t(n % kMarkEvery);
  // Fewer than kMarkEvery lines on: read a little at a time, as lines are mostly short.
  for (size_t piece = 16 << 10;; piece *= 2) {
    file.readAt(at, size_t(std::min<int64_t>(int64_t(piece), stretchEnd - at)), bytes);
    if (const char* found = records::FindNthLineFeedOnly(bytes.data(), bytes.size(), left))
      return at + (found - bytes.data());
    at += int64_t(bytes.size());
  }
}

}  // namespace

LinesCounted CountLinesAcrossCores(const PlainFile& plain, int64_t from, int64_t lines,
                                   int64_t step, int64_t farBytes, size_t threads,
                                   const std::atomic<bool>& stop, const LineCountTold& told) {
  const int64_t size = plain.size();
  LinesCounted counted{lines, from, size, false};
  std::vector<StretchCount> counts;
  std::string bytes;
  for (int64_t batchAt = from; batchAt < size && !counted.stopped;) {
    const size_t stretches =
        std::min<size_t>(kStretchesAtOnce, size_t((size - batchAt + kStretch - 1) / kStretch));
    counts.assign(stretches, {});
    std::atomic<size_t> next = 0;
    const auto count = [&] {
      std::string own;
      for (size_t i; (i = next.fetch_add(1)) < stretches && !stop.load();) {
        const int64_t at = batchAt + int64_t(i) * kStretch;
        try {
          counts[i] = CountStretch(plain, at, std::min(size, at + kStretch), own);
        } catch (...) {
          counts[i].failure = std::current_exception();
        }
      }
    };
    {
      // Every thread is joined before the counts it fills go.
      std::vector<std::jthread> counters;
      for (size_t t = 1; t < std::min(threads, stretches); ++t) counters.emplace_back(count);
      count();
    }
    if (stop.load()) {
      counted.stopped = true;
      break;
    }
    for (size_t i = 0; i < stretches; ++i) {
      const StretchCount& c = counts[i];
      if (c.failure) std::rethrow_exception(c.failure);
      const int64_t at = batchAt + int64_t(i) * kStretch;
      const int64_t end = std::min(size, at + kStretch);
      if (c.feeds == 0) continue;
      // A line longer than farBytes: the line after it is known where it starts.
      if (c.first - counted.next >= farBytes && told.farAt)
        told.farAt(counted.lines + 2, c.first + 1);
      for (int64_t s = (counted.lines / step + 1) * step; s <= counted.lines + c.feeds; s += step)
        told.stepAt(s, NthFeedOf(plain, c, at, end, s - counted.lines, bytes) + 1);
      counted.lines += c.feeds;
      counted.next = c.last + 1;
    }
    batchAt += int64_t(stretches) * kStretch;
    if (told.progress) told.progress(counted.lines, counted.next);
  }
  return counted;
}

}  // namespace logsifter::engine
