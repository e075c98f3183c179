#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/memory/block_arena.h"

namespace logsifter::records {

// Writes `size` bytes at `offset` of the file open as `fd`, named `fileName`: a failure raises
// FileAccessError as a line file's write does, and a file that takes fewer bytes than offered
// without saying why has run out of space.
void WriteAt(int fd, const char* bytes, size_t size, int64_t offset, const std::string& fileName);

// The full buffers of many files, written on a thread of its own while the caller fills others:
// the system's copy of their bytes into the files overlaps the work that makes them, as a file's
// next block is read ahead while the last one is worked on. Each buffer is written at the place in
// its file that it was handed over for, so that the buffers of one file may be written in any
// order, and comes back empty to be filled again.
class WriteBehind {
 public:
  // Beside the buffers that the files hold, `spares` of `blockSize` bytes go round.
  WriteBehind(size_t spares, size_t blockSize);
  // Stops once the write in progress ends; what was handed over and not written is dropped.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Hands over `size` bytes of `buffer` to be written at `offset` of the file open as `fd`, named
  // `fileName` (which must outlive the write), and returns an empty buffer, waiting for one while
  // every spare is handed over. A failure of an earlier write is raised instead.
  char* handOver(int fd, char* buffer, size_t size, int64_t offset, const std::string& fileName);
  // The same for a file's last bytes: no buffer is wanted back.
  void handOverLast(int fd, char* buffer, size_t size, int64_t offset, const std::string& fileName);
  // Writes what is handed over, on the calling thread too, until everything is written; raises
  // the first failure. Before a file handed over is closed.
  void finish();

 private:
  struct Write {
    int fd;
    char* buffer;
    size_t size;
    int64_t offset;
    const std::string* fileName;
  };
  void queue(const Write& write, std::unique_lock<std::mutex>& lock);
  void writeQueued();
  // Takes the first write queued and writes it with the lock released.
  void writeFirst(std::unique_lock<std::mutex>& lock);
  void raiseFailure() const;

  BlockArena spares_;
  std::vector<char*> empty_;
  std::deque<Write> queued_;
  size_t writing_ = 0;  // writes in progress
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread writer_;
};

}  // namespace logsifter::records
