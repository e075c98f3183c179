#include "records/memory/in_parallel.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace logsifter::records {

void InParallel(size_t parts, const std::function<void(size_t part)>& work) {
  std::mutex failed;
  std::exception_ptr failure;
  auto guarded = [&](size_t part) {
    try {
      work(part);
    } catch (...) {
      std::lock_guard lock(failed);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    // Joined when they go, also when a later one cannot be started.
    std::vector<std::jthread> others;
    for (size_t part = 1; part < parts; ++part) others.emplace_back(guarded, part);
    if (parts > 0) guarded(0);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace logsifter::records
