#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "engine/engine.h"
#include "records/memory/in_parallel.h"

namespace logsifter::engine {

namespace {

// The memory the process holds in pages of its own, as the system counts it.
std::string MemoryHeldText() {
  unsigned long long size = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  const unsigned long long bytes =
      resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  return std::to_string(bytes >> 20) + " MB held";
}

}  // namespace

bool IsOutOfMemory(const std::system_error& failure) {
  // A thread that cannot be started for want of memory for its stack says "try again".
  return failure.code() == std::errc::not_enough_memory ||
         failure.code() == std::errc::resource_unavailable_try_again;
}

OutOfMemory::OutOfMemory(const std::string& doing)
    : std::runtime_error("Out of memory while " + doing + ", " + MemoryHeldText()) {}

size_t UsableProcessors() {
  return records::UsableProcessors();
}

size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return Budget().openFiles;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return size_t(limit.rlim_cur);
}

}  // namespace logsifter::engine
