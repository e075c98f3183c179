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

}  // namespace

std::string TemporaryNameOf(const std::string& path) {
  return HiddenNameBeside(path, "tmp");
}

std::string JournalNameOf(const std::string& path) {
  return HiddenNameBeside(path, "jnl");
}

int OpenTemporary(const std::string& temporary, int& err) {
  FileSystem& fs = CurrentFileSystem();
  const char* name = temporary.c_str();
  int fd = fs.open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  const bool made = fd >= 0;
  if (!made && errno != EEXIST) {
    err = errno;
    return -1;
  }
  // One left by a run that ended before its time is taken over; anything else is left alone.
  if (!made) fd = fs.open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    err = errno == ELOOP || errno == ENXIO ? EEXIST : errno;
    return -1;
  }
  struct stat st {};
  if (fs.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISREG(st.st_mode) ? errno : EEXIST;
    fs.close(fd);
    return -1;
  }
  if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    fs.close(fd);
    // A file made here that another took at once is theirs; one that could not be locked for any
    // other reason is removed.
    if (made && err != EWOULDBLOCK) fs.unlink(name);
    return -1;
  }
  if (!made && fs.ftruncate(fd, 0) != 0) {
    err = errno;
    fs.close(fd);
    fs.unlink(name);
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

void UndoChange(const std::string& path, int64_t formerSize) {
  FileSystem& fs = CurrentFileSystem();
  struct stat st {};
  if (fs.lstat(path.c_str(), &st) != 0) return;  // gone already
  if (!S_ISREG(st.st_mode)) RefuseOutput(path, st.st_mode);
  if (formerSize < 0) {
    if (fs.unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw FileAccessError(CodeForErrno(errno, path));
    }
    return;
  }
  if (st.st_size <= formerSize) return;
  const int fd = fs.open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) throw FileAccessError(CodeForErrno(errno, path));
  if (fs.ftruncate(fd, off_t(formerSize)) != 0) {
    const int err = errno;
    fs.close(fd);
    throw FileAccessError(CodeForErrno(err, path));
  }
  fs.close(fd);
}

bool OutputExists(const std::string& path) {
  struct stat st {};
  if (CurrentFileSystem().lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) RefuseOutput(path, st.st_mode);
  return true;
}

void RefuseOutput(const std::string& path, unsigned mode) {
  const char* kind = S_ISLNK(mode)                    ? "a symbolic link"
                     : S_ISFIFO(mode)                 ? "a FIFO"
                     : S_ISSOCK(mode)                 ? "a socket"
                     : S_ISDIR(mode)                  ? "a folder"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                      : "something of another program's";
  throw FileAccessError(code::kAccessDenied,
                        "Refused to write \"" + path + "\": it is " + kind + ", not a file");
}

void SyncFolderOf(const std::string& path) {
  SyncThroughFolder(path, [](FileSystem& fs, int fd) { return fs.fsync(fd); });
}

}  // namespace records
