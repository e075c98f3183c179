#pragma once

#include <string>

namespace logsifter::records {

// The process that holds a lock on the file open as `fd`, in words ("process 4242:
// logsifter-batch split-date app.csv"), as far as the system tells; empty when it does not.
std::string LockHolderOf(int fd);

}  // namespace logsifter::records
