#include "records/files/durable.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>

#include "records/files/byte_scan.h"
#include "records/files/file_access_error.h"
#include "records/files/file_system.h"
#include "records/files/paths.h"

namespace records {

namespace {

template <typename Sync>
void SyncThroughFolder(const std::string& path, Sync sync) {
  FileSystem& fs = CurrentFileSystem();
  const std::string folder = FolderOf(path);
  const int fd = fs.open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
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

// A hidden name beside `path`, of one length, told from `path`'s own name by a hash of it.
std::string HiddenNameBeside(const std::string& path, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, ".ls-%016llx.%s",
                static_cast<unsigned long long>(HashBytes(NameWithoutPath(path))), suffix);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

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

std::string TemporaryNameOf(const std::string& path) {
  return HiddenNameBeside(path, "tmp");
}

OutputLock::OutputLock(const std::string& path) : name_(HiddenNameBeside(path, "lck")) {
  FileSystem& fs = CurrentFileSystem();
  // The name may be removed by the run that held it between this open and the lock: the lock
  // then holds a file nobody else finds, and is taken again on the file at the name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = fs.open(name_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && errno == ELOOP) RefuseOutput(name_, S_IFLNK);
    if (fd < 0) throw FileAccessError(CodeForErrno(errno, name_));
    struct stat held {};
    struct stat named {};
    if (fs.fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      const int err = errno;
      fs.close(fd);
      if (!S_ISREG(held.st_mode)) RefuseOutput(name_, held.st_mode);
      throw FileAccessError(CodeForErrno(err, name_));
    }
    if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
  throw FileAccessError(code::kHeldByAnother);
}

OutputLock::~OutputLock() {
  FileSystem& fs = CurrentFileSystem();
  fs.unlink(name_.c_str());
  fs.close(fd_);
}

std::string JournalNameOf(const std::string& path) {
  return HiddenNameBeside(path, "jnl");
}

std::string TakenLogsNameOf(const std::string& path) {
  return HiddenNameBeside(path, "log");
}

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kStart = ".ls-", kEnd = ".tmp";
  if (name.size() != kStart.size() + 16 + kEnd.size()) return false;
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return false;
  for (const char c : name.substr(kStart.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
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

std::string RefusalText(const std::string& path, unsigned mode, unsigned links,
                        std::string_view verb) {
  const std::string refused = "Refused to " + std::string(verb) + " \"" + path + "\": ";
  if (S_ISREG(mode) && links > 1) {
    return refused + "the file has " + std::to_string(links) +
           " links, and another may lead out of its folder";
  }
  return refused + "it is " + FileKindText(mode) + ", not a file";
}

const char* FileKindText(unsigned mode) {
  return S_ISLNK(mode)                    ? "a symbolic link"
         : S_ISFIFO(mode)                 ? "a FIFO"
         : S_ISSOCK(mode)                 ? "a socket"
         : S_ISDIR(mode)                  ? "a folder"
         : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                          : "something of another program's";
}

int RefusalErrno(unsigned mode) {
  return S_ISDIR(mode) ? EISDIR : S_ISLNK(mode) ? ELOOP : EACCES;
}

void RefuseOutput(const std::string& path, unsigned mode, unsigned links) {
  throw FileAccessError::Detailed(code::kAccessDenied, RefusalText(path, mode, links));
}

void SyncFolderOf(const std::string& path) {
  SyncThroughFolder(path, [](FileSystem& fs, int fd) { return fs.fsync(fd); });
}

void SyncFileSystemOf(const std::string& path) {
  SyncThroughFolder(path, [](FileSystem& fs, int fd) { return fs.syncfs(fd); });
}

}  // namespace records
