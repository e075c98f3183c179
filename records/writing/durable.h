#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logsifter::records {

// Outputs are published safely whatever stands in the folder: an output is written under a
// temporary name of its own and takes its name only when complete, no name is ever followed
// through a link or waited on, and no call removes a file that it did not make.

// Writes out to the disk the names in the folder that holds `path`.
void SyncFolderOf(const std::string& path);
// Writes out to the disk every file of the file system that holds `path`'s folder.
void SyncFileSystemOf(const std::string& path);

// Creates `temporary` new, for writing, and locked. One of that name left by a run that ended
// before its time (a regular file that nobody holds) is removed by name first; it is never opened
// for writing. Returns -1 with `err` set when it cannot: EWOULDBLOCK when another holds it, EEXIST
// when something other than a regular file stands there. Never follows a link.
int OpenTemporary(const std::string& temporary, int& err);

// Writes all of `bytes` to `fd`; returns 0, or the errno of the failure (ENOSPC for a write that
// takes nothing).
int WriteWhole(int fd, std::string_view bytes);

// Undoes a run's change to the file at `path`: cuts it back to `formerSize` and puts back the
// `cutBytes` that stood there before the run, or removes it when the run made it (`formerSize`
// below 0). Nothing there is nothing to undo; anything but a regular file of one link is refused.
void UndoChange(const std::string& path, int64_t formerSize, std::string_view cutBytes = {});

// True when a regular file stands at `path`, false when nothing does. Anything else (a link, a
// FIFO, a socket, a device, a folder) is refused with the file-access error that names it.
bool OutputExists(const std::string& path);

// Keeps two runs from making the same outputs at once: a lock on a hidden file beside `path`,
// held while the object lives; a second run fails with code 32 before it makes anything, its
// detail `heldFor` ("app.csv_ClassDate.csv is being written by another split of app.csv") and the
// process that holds the lock where it can be told. The file is only ever opened for reading, and
// removed when the run ends.
// A shared lock (`shared`) is held by runs that only need the outputs to stay as they are while
// they read them: several hold it at once, and none while a run holds it whole.
class OutputLock {
 public:
  OutputLock(const std::string& path, std::string heldFor, bool shared = false);
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

 private:
  std::string name_;
  std::string heldFor_;
  bool shared_;
  int fd_ = -1;
};

}  // namespace logsifter::records
