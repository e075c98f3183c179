/*
 * Moves full buffers from the threads that fill them to one writer thread through a queue, and
 * recycles them through a list of empty ones. One mutex guards the queue, the list, the count of
 * writes in progress and the first failure; one condition variable announces every change. A
 * failed write is kept and rethrown to callers by their next hand-over or by finish().
 */
#include "records/writing/write_behind.h"

#include <cerrno>

#include "records/system/file_access_error.h"
#include "records/system/file_system.h"

namespace logsifter::records {

void WriteAt(int fd, const char* bytes, size_t size, int64_t offset, const std::string& fileName) {
  size_t written = 0;
  while (written < size) {
    const ssize_t n =
        CurrentFileSystem().pwrite(fd, bytes + written, size - written, off_t(offset + written));
    if (n < 0) throw FileAccessError::OfSystemError(errno, fileName, offset + int64_t(written));
    // A short write is not retried: if 60 of 100 bytes offered at 4096 are taken, the error names
    // offset 4156.
    if (n == 0 || size_t(n) < size - written)
      throw FileAccessError::OfSystemError(ENOSPC, fileName, offset + int64_t(written + size_t(n)));
    written += size_t(n);
  }
}

WriteBehind::WriteBehind(size_t spares, size_t blockSize) : spares_(spares, blockSize) {
  empty_.reserve(spares);
  for (size_t i = 0; i < spares; ++i) empty_.push_back(spares_.block(i).data());
  // Started last, since the thread uses the list of empty buffers at once.
  writer_ = std::thread(&WriteBehind::writeQueued, this);
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void WriteBehind::raiseFailure() const {
  if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::queue(const Write& write, std::unique_lock<std::mutex>& lock) {
  raiseFailure();
  queued_.push_back(write);
  lock.unlock();
  // Callers waiting for a buffer share this condition variable, so waking just one thread could
  // miss the writer.
  changed_.notify_all();
  lock.lock();
}

char* WriteBehind::handOver(int fd, char* buffer, size_t size, int64_t offset,
                            const std::string& fileName) {
  std::unique_lock lock(mutex_);
  queue({fd, buffer, size, offset, &fileName}, lock);
  changed_.wait(lock, [&] { return !empty_.empty() || failure_; });
  raiseFailure();
  char* empty = empty_.back();
  empty_.pop_back();
  return empty;
}

void WriteBehind::handOverLast(int fd, char* buffer, size_t size, int64_t offset,
                               const std::string& fileName) {
  std::unique_lock lock(mutex_);
  queue({fd, buffer, size, offset, &fileName}, lock);
}

void WriteBehind::finish() {
  std::unique_lock lock(mutex_);
  while (!queued_.empty() && !failure_) writeFirst(lock);
  // The writer thread may still be using a descriptor, even after a failure, so wait before the
  // caller can close it.
  changed_.wait(lock, [&] { return writing_ == 0; });
  raiseFailure();
}

void WriteBehind::writeQueued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    writeFirst(lock);
  }
}

void WriteBehind::writeFirst(std::unique_lock<std::mutex>& lock) {
  const Write write = queued_.front();
  queued_.pop_front();
  // Counted before the lock is released, so that finish() cannot take an empty queue for finished
  // work.
  ++writing_;
  // After a failure the rest is dropped: the files are given up.
  const bool given = failure_ != nullptr;
  lock.unlock();
  std::exception_ptr failure;
  if (!given) {
    try {
      WriteAt(write.fd, write.buffer, write.size, write.offset, *write.fileName);
    } catch (const FileAccessError&) {
      failure = std::current_exception();
    }
  }
  lock.lock();
  if (failure && !failure_) failure_ = failure;
  // A file's last buffer joins the list too, and a later hand-over may give it to another file.
  empty_.push_back(write.buffer);
  --writing_;
  lock.unlock();
  changed_.notify_all();
  lock.lock();
}

}  // namespace logsifter::records
