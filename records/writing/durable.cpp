#include "records/writing/durable.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "records/bytes/byte_scan.h"
#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/system/lock_holder.h"

namespace logsifter::records {

namespace {

template <typename Sync>
void SyncThroughFolder(const std::string& path, Sync sync) {
  FileSystem& fs = CurrentFileSystem();
  const std::string folder = FolderOf(path);
  // Opened as the folder's "." entry: through the descriptor of a folder a run holds.
  const int fd = fs.open((folder + "/.").c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) throw FileAccessError(CodeForErrno(errno, folder));
  if (sync(fs, fd) != 0) {
    const int err = errno;
    fs.close(fd);
    throw FileAccessError(CodeForErrno(err, folder));
  }
  fs.close(fd);
}

}  // namespace

namespace {

// Removes a temporary file left by a run that ended before its time: a regular file that no run
// holds. Returns 0, or EWOULDBLOCK when a run at work holds it, EEXIST when anything but a regular
// file stands there, or the errno of a failure. It is opened only for reading, never written.
int RemoveStaleTemporary(const std::string& temporary) {
  FileSystem& fs = CurrentFileSystem();
  const int fd = fs.open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return errno == ELOOP ? EEXIST : errno == ENOENT ? 0 : errno;
  struct stat st {};
  int err = 0;
  if (fs.fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EEXIST;
  } else if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
  } else if (fs.unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    err = errno;
  }
  fs.close(fd);
  return err;
}

}  // namespace

OutputLock::OutputLock(const std::string& path, std::string heldFor, bool shared)
    : name_(LockNameOf(path)), heldFor_(std::move(heldFor)), shared_(shared) {
  FileSystem& fs = CurrentFileSystem();
  // The name may be removed by the run that held it between this open and the lock: the lock
  // then holds a file nobody else finds, and is taken again on the file at the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = fs.open(name_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && errno == ELOOP) RefuseOutput(name_, S_IFLNK);
    if (fd < 0) throw FileAccessError(CodeForErrno(errno, name_));
    struct stat held {};
    struct stat named {};
    if (fs.fstat(fd, &held) != 0) {
      const int err = errno;
      fs.close(fd);
      throw FileAccessError(CodeForErrno(err, name_));
    }
    if (!S_ISREG(held.st_mode)) {
      fs.close(fd);
      RefuseOutput(name_, held.st_mode);
    }
    int locked = fs.flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    // A whole lock held for a moment only (an undo, the last holder removing the file) is waited
    // out by a shared one.
    for (int wait = 0; locked != 0 && errno == EWOULDBLOCK && shared && wait < 40; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      locked = fs.flock(fd, LOCK_SH | LOCK_NB);
    }
    if (locked != 0 && errno == EWOULDBLOCK) {
      // A holder that is not found ended after the refusal and let go of the lock: it is tried
      // again rather than refused without the name of a holder that still runs.
      const std::string holder = LockHolderOf(fd);
      fs.close(fd);
      if (!holder.empty()) {
        throw FileAccessError::Detailed(code::kHeldByAnother, heldFor_ + " (" + holder + ")");
      }
      continue;
    }
    if (locked != 0) {
      const int err = errno;
      fs.close(fd);
      throw FileAccessError(CodeForErrno(err, name_));
    }
    if (fs.lstat(name_.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev) {
      fd_ = fd;
      return;
    }
    fs.close(fd);
  }
  throw FileAccessError::Detailed(code::kHeldByAnother, heldFor_);
}

OutputLock::~OutputLock() {
  FileSystem& fs = CurrentFileSystem();
  // A shared lock's file goes with its last holder.
  if (!shared_ || fs.flock(fd_, LOCK_EX | LOCK_NB) == 0) fs.unlink(name_.c_str());
  fs.close(fd_);
}

int OpenTemporary(const std::string& temporary, int& err) {
  FileSystem& fs = CurrentFileSystem();
  const char* name = temporary.c_str();
  constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = fs.open(name, kCreateNew, 0666);
  // One left by a run that ended before its time is removed by name, which never touches the data
  // of another link to it, and made anew: a file that this call did not create is never written.
  if (fd < 0 && errno == EEXIST) {
    err = RemoveStaleTemporary(temporary);
    if (err != 0) return -1;
    fd = fs.open(name, kCreateNew, 0666);
    // Made again by another at once: theirs.
    if (fd < 0 && errno == EEXIST) errno = EWOULDBLOCK;
  }
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    fs.close(fd);
    // A file made here that another took at once is theirs; one that could not be locked for any
    // other reason is removed.
    if (err != EWOULDBLOCK) fs.unlink(name);
    return -1;
  }
  return fd;
}

int WriteWhole(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = CurrentFileSystem().write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    written += size_t(n);
  }
  return 0;
}

void UndoChange(const std::string& path, int64_t formerSize, std::string_view cutBytes) {
  FileSystem& fs = CurrentFileSystem();
  struct stat st {};
  if (fs.lstat(path.c_str(), &st) != 0) return;  // gone already
  if (!S_ISREG(st.st_mode)) RefuseOutput(path, st.st_mode);
  // A second link may lead out of the folder: its data is never cut or removed through this one.
  if (st.st_nlink != 1) RefuseOutput(path, st.st_mode, st.st_nlink);
  if (formerSize < 0) {
    if (fs.unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw FileAccessError(CodeForErrno(errno, path));
    }
    return;
  }
  if (st.st_size <= formerSize && cutBytes.empty()) return;
  const int fd = fs.open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) throw FileAccessError(CodeForErrno(errno, path));
  int err = 0;
  if (fs.ftruncate(fd, off_t(formerSize)) != 0) {
    err = errno;
  } else if (!cutBytes.empty()) {
    // The bytes cut before the run appended are put back.
    if (fs.lseek(fd, off_t(formerSize), SEEK_SET) < 0) err = errno;
    if (err == 0) err = WriteWhole(fd, cutBytes);
  }
  fs.close(fd);
  if (err != 0) throw FileAccessError(CodeForErrno(err, path));
}

bool OutputExists(const std::string& path) {
  struct stat st {};
  if (CurrentFileSystem().lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) RefuseOutput(path, st.st_mode);
  return true;
}

void SyncFolderOf(const std::string& path) {
  SyncThroughFolder(path, [](FileSystem& fs, int fd) { return fs.fsync(fd); });
}

void SyncFileSystemOf(const std::string& path) {
  SyncThroughFolder(path, [](FileSystem& fs, int fd) { return fs.syncfs(fd); });
}

}  // namespace logsifter::records
