#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace logsifter::records {

// Every file-system call that line files and list files make goes through this one seam, so that
// tests can fail any chosen call. Each call answers as the system call of its name does: a result
// of -1 with errno set on failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t read(int fd, void* buf, size_t count) = 0;
  virtual ssize_t pread(int fd, void* buf, size_t count, off_t offset) = 0;
  virtual ssize_t write(int fd, const void* buf, size_t count) = 0;
  virtual ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) = 0;
  virtual off_t lseek(int fd, off_t offset, int whence) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int fsync(int fd) = 0;
  // Writes out every file of the file system that `fd` is on.
  virtual int syncfs(int fd) = 0;
  virtual int flock(int fd, int operation) = 0;
  virtual int close(int fd) = 0;
  virtual int stat(const char* path, struct stat* st) = 0;
  virtual int lstat(const char* path, struct stat* st) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  // Renames only where nothing stands at `to`: EEXIST otherwise, EINVAL on a file system that
  // cannot tell.
  virtual int renameNoReplace(const char* from, const char* to) = 0;
  virtual int unlink(const char* path) = 0;
  // A second name for a file, never through a link at `from`.
  virtual int link(const char* from, const char* to) = 0;
  virtual int fcntl(int fd, int command, int argument) = 0;
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The operating system itself. A name in a folder that a run holds open (OutputFolder) is reached
// through the folder's descriptor, never through its path again.
class PosixFileSystem : public FileSystem {
 public:
  int open(const char* path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buf, size_t count) override;
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override;
  ssize_t write(int fd, const void* buf, size_t count) override;
  ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int ftruncate(int fd, off_t length) override;
  int fstat(int fd, struct stat* st) override;
  int fsync(int fd) override;
  int syncfs(int fd) override;
  int flock(int fd, int operation) override;
  int close(int fd) override;
  int stat(const char* path, struct stat* st) override;
  int lstat(const char* path, struct stat* st) override;
  int rename(const char* from, const char* to) override;
  int renameNoReplace(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int link(const char* from, const char* to) override;
  int fcntl(int fd, int command, int argument) override;
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override;
};

FileSystem& CurrentFileSystem();

// A run's output folder, opened once by its path: while the object lives, every call of the seam
// on a name in that folder (spelled as `path`, the folder of the run's output names) creates,
// renames, removes, syncs and looks up through the descriptor, so that renaming the folder or
// putting a link or another folder in its place never sends a file elsewhere. Runs of one process
// that name one folder share its descriptor. A link at `path` is followed unless `throughLink` is
// false: the folder is then not opened (descriptor() -1).
class OutputFolder {
 public:
  explicit OutputFolder(std::string path, bool throughLink = true);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // The descriptor of the folder; for syncing it.
  int descriptor() const { return fd_; }

 private:
  std::string path_;
  int fd_;
};

// The folder that holds `path` as a run holds it open, and the name in it; AT_FDCWD and the whole
// path when no run holds its folder. Its caller holds the lock of the folders held, shared, for
// as long as it uses the descriptor.
struct PlaceInFolder {
  int folder;
  const char* name;
};
PlaceInFolder PlaceOf(const char* path);

// Puts `fs` in place of the operating system until the returned guard ends. For tests.
class FileSystemOverride {
 public:
  explicit FileSystemOverride(FileSystem& fs);
  ~FileSystemOverride();
  FileSystemOverride(const FileSystemOverride&) = delete;
  FileSystemOverride& operator=(const FileSystemOverride&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace logsifter::records
