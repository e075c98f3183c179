#pragma once

#include <cstddef>
#include <functional>

namespace logsifter::records {

// The processors this process may run on: those of its affinity (taskset), no more than its
// control group's CPU quota allows (a container's limit), 1 at least.
size_t UsableProcessors();

// Runs `work(part)` for every part from 0 to `parts`, the first on this thread and the others on
// threads of their own, and raises the first failure once all have ended. A thread that cannot be
// started (std::system_error, EAGAIN when memory or threads run out) is such a failure: the
// threads started before it end first.
void InParallel(size_t parts, const std::function<void(size_t part)>& work);

}  // namespace logsifter::records
