// What this machine's cores can do with a file, the floor a command on every core is held against:
// THREADS threads each take an equal range of FILE and go through it in 256 KiB reads.
//
//   core_floor read|count|copy|copyn FILE [THREADS] [OUT]
//
//   read    only reads
//   count   counts the line feeds (printed)
//   copy    writes each block into OUT at its own offset: one output file
//   copyn   writes each range into a file of its own, OUT.0, OUT.1, ...
//
// THREADS: the processors this process may run on unless given. Prints the wall seconds.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlock = 256 << 10;

enum class Mode { kRead, kCount, kCopy, kCopyEach };

void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

size_t ProcessorsAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return size_t(std::max(1, CPU_COUNT(&set)));
}

// The line feeds of `n` bytes, a lane a byte counted in small sums the compiler keeps in vector
// registers: std::count into a 64-bit figure runs at a third of the speed.
int64_t CountLineFeeds(const char* p, size_t n) {
  constexpr size_t kLanes = 32;
  int64_t lines = 0;
  while (n > 0) {
    const size_t chunk = std::min<size_t>(n, 255 * kLanes);
    unsigned char sums[kLanes] = {};
    size_t i = 0;
    for (; i + kLanes <= chunk; i += kLanes) {
      for (size_t lane = 0; lane < kLanes; ++lane) sums[lane] += p[i + lane] == '\n';
    }
    for (const unsigned char sum : sums) lines += sum;
    for (; i < chunk; ++i) lines += p[i] == '\n';
    p += chunk;
    n -= chunk;
  }
  return lines;
}

// One thread's range: read block by block, and counted or written as the mode asks.
int64_t GoThrough(int input, int64_t begin, int64_t end, Mode mode, int output) {
  std::vector<char> block(kBlock);
  int64_t lines = 0;
  for (int64_t at = begin; at < end;) {
    const ssize_t n = pread(input, block.data(), size_t(std::min<int64_t>(kBlock, end - at)), at);
    if (n <= 0) Fail("read");
    if (mode == Mode::kCount) lines += CountLineFeeds(block.data(), size_t(n));
    const off_t to = mode == Mode::kCopy ? off_t(at) : off_t(at - begin);
    if ((mode == Mode::kCopy || mode == Mode::kCopyEach) &&
        pwrite(output, block.data(), n, to) != n)
      Fail("write");
    at += n;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: core_floor read|count|copy|copyn FILE [THREADS] [OUT]\n");
    return 2;
  }
  const std::string verb = argv[1];
  const Mode mode = verb == "read"    ? Mode::kRead
                    : verb == "count" ? Mode::kCount
                    : verb == "copy"  ? Mode::kCopy
                                      : Mode::kCopyEach;
  if (mode == Mode::kCopyEach && verb != "copyn") Fail("mode");
  const size_t threads = argc > 3 ? size_t(std::atoi(argv[3])) : ProcessorsAllowed();
  const bool writes = mode == Mode::kCopy || mode == Mode::kCopyEach;
  if (threads < 1 || (writes && argc < 5)) Fail("arguments");
  const int input = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (input < 0 || fstat(input, &st) != 0) Fail(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> outputs;
  for (size_t i = 0; writes && i < (mode == Mode::kCopy ? 1 : threads); ++i) {
    const std::string name = mode == Mode::kCopy ? argv[4] : argv[4] + ("." + std::to_string(i));
    const int output = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) Fail(name);
    outputs.push_back(output);
  }
  std::atomic<int64_t> lines{0};
  std::vector<std::thread> workers;
  const int64_t share = (st.st_size + int64_t(threads) - 1) / int64_t(threads);
  for (size_t i = 0; i < threads; ++i) {
    const int64_t begin = std::min<int64_t>(st.st_size, int64_t(i) * share);
    const int64_t end = std::min<int64_t>(st.st_size, begin + share);
    const int output = outputs.empty() ? -1 : outputs[mode == Mode::kCopy ? 0 : i];
    workers.emplace_back([=, &lines] { lines += GoThrough(input, begin, end, mode, output); });
  }
  for (std::thread& worker : workers) worker.join();
  for (const int output : outputs) close(output);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (mode == Mode::kCount) std::printf("%lld lines\n", static_cast<long long>(lines.load()));
  std::printf("%.3f s\n", seconds);
  return 0;
}
