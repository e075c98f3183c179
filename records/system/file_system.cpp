#include "records/system/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace logsifter::records {

namespace {

template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

PosixFileSystem& Posix() {
  static PosixFileSystem posix;
  return posix;
}

FileSystem* current = nullptr;

}  // namespace

int PosixFileSystem::open(const char* path, int flags, mode_t mode) {
  return RetryOnInterrupt([&] { return ::open(path, flags | O_CLOEXEC, mode); });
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
  return ::close(fd);
}
int PosixFileSystem::stat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int PosixFileSystem::lstat(const char* path, struct stat* st) {
  return ::lstat(path, st);
}
int PosixFileSystem::rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int PosixFileSystem::renameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int PosixFileSystem::unlink(const char* path) {
  return ::unlink(path);
}
int PosixFileSystem::link(const char* from, const char* to) {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int PosixFileSystem::fcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}
int PosixFileSystem::poll(pollfd* fds, nfds_t count, int timeoutMs) {
  return ::poll(fds, count, timeoutMs);
}

FileSystem& CurrentFileSystem() {
  return current ? *current : Posix();
}

FileSystemOverride::FileSystemOverride(FileSystem& fs) : previous_(current) {
  current = &fs;
}
FileSystemOverride::~FileSystemOverride() {
  current = previous_;
}

}  // namespace logsifter::records
