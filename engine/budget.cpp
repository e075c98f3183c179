#include <malloc.h>
#include <sys/resource.h>

#include "engine/engine.h"

namespace logsifter::engine {

namespace {

std::string MemoryHeldText() {
  const struct mallinfo2 held = mallinfo2();
  return std::to_string((held.uordblks + held.hblkhd) >> 20) + " MB held";
}

}  // namespace

OutOfMemory::OutOfMemory(const std::string& doing)
    : std::runtime_error("Out of memory while " + doing + ", " + MemoryHeldText()) {}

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
