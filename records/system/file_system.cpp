/*
 * Passes file calls on to the operating system, sending names in a held output folder through that
 * folder's descriptor. OutputFolder enters and removes folders in a shared table under the
 * exclusive lock; calls that take a path hold the lock shared, look the name up with PlaceOf and
 * use the matching *at call. Calls on a descriptor need neither table nor lock. CurrentFileSystem
 * hands out this implementation unless an override is in place.
 */
#include "records/system/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace logsifter::records {

namespace {

// errno is read straight after the call, before anything else can change it. Any failure but EINTR
// goes back to the caller at once.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

PosixFileSystem& Posix() {
  // Built on first use, so it is ready even for a call made while other globals are still being
  // set up.
  static PosixFileSystem posix;
  return posix;
}

// No lock guards this pointer: an override has to begin and end while no other thread makes calls.
FileSystem* current = nullptr;

// The output folders held open, by the path their names are spelled with. A call on a name in one
// holds the lock shared while it uses the folder's descriptor: a run that ends, and closes it,
// waits for the call.
struct HeldFolder {
  int fd;
  // OutputFolder objects sharing `fd`; the last one to end closes it.
  int runs;
};
std::shared_mutex heldMutex;
// std::less<> lets PlaceOf search with a string_view, without building a string for each call.
std::map<std::string, HeldFolder, std::less<>> held;

}  // namespace

// Folders match by spelling alone: "/out/a.txt" looks for "/out" and yields "a.txt", while
// "/out/./a.txt" looks for "/out/." and misses. A bare "a.txt" looks for ".". The name returned
// points into `path`, which must outlive its use.
PlaceInFolder PlaceOf(const char* path) {
  const std::string_view whole(path);
  const size_t slash = whole.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "." : whole.substr(0, slash);
  const char* name = slash == std::string_view::npos ? path : path + slash + 1;
  // A path that ends in a slash leaves no name to look up in the folder, so it goes whole.
  if (held.empty() || *name == '\0') return {AT_FDCWD, path};
  // For "/a.txt" the part before the slash is empty, so the root is looked up as "/".
  const auto found = held.find(slash == 0 ? std::string_view("/") : folder);
  return found == held.end() ? PlaceInFolder{AT_FDCWD, path}
                             : PlaceInFolder{found->second.fd, name};
}

OutputFolder::OutputFolder(std::string path, bool throughLink) : path_(std::move(path)), fd_(-1) {
  // Held across both lookup and open, so two runs naming one folder cannot each open it and enter
  // it.
  std::unique_lock lock(heldMutex);
  if (auto found = held.find(path_); found != held.end()) {
    ++found->second.runs;
    fd_ = found->second.fd;
    return;
  }
  // A link given as the folder is followed once, here: the folder it leads to now is the run's.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW);
  fd_ = RetryOnInterrupt([&] { return ::open(path_.c_str(), flags); });
  // A folder that cannot be opened is reached by its path, and fails there as it would.
  if (fd_ >= 0) held.emplace(path_, HeldFolder{fd_, 1});
}

OutputFolder::~OutputFolder() {
  // A folder that failed to open was never entered in the table, so there is nothing to count
  // down.
  if (fd_ < 0) return;
  std::unique_lock lock(heldMutex);
  const auto found = held.find(path_);
  // With two runs on one folder the count goes from 2 to 1 and the descriptor stays open; at 0 it
  // is closed. The exclusive lock means no call is still using it.
  if (--found->second.runs == 0) {
    ::close(found->second.fd);
    held.erase(found);
  }
}

int PosixFileSystem::open(const char* path, int flags, mode_t mode) {
  std::shared_lock inFolder(heldMutex);
  const PlaceInFolder at = PlaceOf(path);
  return RetryOnInterrupt([&] { return ::openat(at.folder, at.name, flags | O_CLOEXEC, mode); });
}
ssize_t PosixFileSystem::read(int fd, void* buf, size_t count) {
  return RetryOnInterrupt([&] { return ::read(fd, buf, count); });
}
ssize_t PosixFileSystem::pread(int fd, void* buf, size_t count, off_t offset) {
  return RetryOnInterrupt([&] { return ::pread(fd, buf, count, offset); });
}
ssize_t PosixFileSystem::write(int fd, const void* buf, size_t count) {
  return RetryOnInterrupt([&] { return ::write(fd, buf, count); });
}
ssize_t PosixFileSystem::pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return RetryOnInterrupt([&] { return ::pwrite(fd, buf, count, offset); });
}
off_t PosixFileSystem::lseek(int fd, off_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}
int PosixFileSystem::ftruncate(int fd, off_t length) {
  return RetryOnInterrupt([&] { return ::ftruncate(fd, length); });
}
int PosixFileSystem::fstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int PosixFileSystem::fsync(int fd) {
  return RetryOnInterrupt([&] { return ::fsync(fd); });
}
int PosixFileSystem::syncfs(int fd) {
  return RetryOnInterrupt([&] { return ::syncfs(fd); });
}
int PosixFileSystem::flock(int fd, int operation) {
  return RetryOnInterrupt([&] { return ::flock(fd, operation); });
}
int PosixFileSystem::close(int fd) {
  // Not repeated on EINTR: Linux has already released the descriptor by then, and a second close
  // could hit one that another thread has just been given.
  return ::close(fd);
}
int PosixFileSystem::stat(const char* path, struct stat* st) {
  std::shared_lock inFolder(heldMutex);
  const PlaceInFolder at = PlaceOf(path);
  return ::fstatat(at.folder, at.name, st, 0);
}
int PosixFileSystem::lstat(const char* path, struct stat* st) {
  std::shared_lock inFolder(heldMutex);
  const PlaceInFolder at = PlaceOf(path);
  return ::fstatat(at.folder, at.name, st, AT_SYMLINK_NOFOLLOW);
}
int PosixFileSystem::rename(const char* from, const char* to) {
  // One shared lock covers both lookups, as a thread must not lock a shared_mutex it already
  // holds. The two names are placed separately, so either may lie outside a held folder.
  std::shared_lock inFolder(heldMutex);
  const PlaceInFolder a = PlaceOf(from);
  const PlaceInFolder b = PlaceOf(to);
  return ::renameat(a.folder, a.name, b.folder, b.name);
}
int PosixFileSystem::renameNoReplace(const char* from, const char* to) {
  std::shared_lock inFolder(heldMutex);
  const PlaceInFolder a = PlaceOf(from);
  const PlaceInFolder b = PlaceOf(to);
  // The kernel checks and renames in one step, so no file can appear at `to` in between.
  return ::renameat2(a.folder, a.name, b.folder, b.name, RENAME_NOREPLACE);
}
int PosixFileSystem::unlink(const char* path) {
  std::shared_lock inFolder(heldMutex);
  const PlaceInFolder at = PlaceOf(path);
  return ::unlinkat(at.folder, at.name, 0);
}
int PosixFileSystem::link(const char* from, const char* to) {
  std::shared_lock inFolder(heldMutex);
  const PlaceInFolder a = PlaceOf(from);
  const PlaceInFolder b = PlaceOf(to);
  return ::linkat(a.folder, a.name, b.folder, b.name, 0);
}

int PosixFileSystem::fcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}
int PosixFileSystem::poll(pollfd* fds, nfds_t count, int timeoutMs) {
  // An interrupted wait returns to the caller, since repeating it here would start the full
  // timeout again.
  return ::poll(fds, count, timeoutMs);
}

FileSystem& CurrentFileSystem() {
  return current ? *current : Posix();
}

// Keeping the previous pointer lets overrides nest, provided they end in the reverse of the order
// they began.
FileSystemOverride::FileSystemOverride(FileSystem& fs) : previous_(current) {
  current = &fs;
}
FileSystemOverride::~FileSystemOverride() {
  current = previous_;
}

}  // namespace logsifter::records
