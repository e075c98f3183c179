/*
 * Helpers that let tests work on real files and real child processes. FilesIn and Snapshot turn a
 * folder into a map of names to contents, and DifferingFiles lists where two such maps part.
 * StartProgram forks and hands over to ExecProgram in the child, while the parent can pass the
 * returned pid to WaitUntilLockedBy or ExitOf. FaultyFileSystem asks fails(), which keeps one
 * count over the chosen operations, before it passes a call on to PosixFileSystem, so a test can
 * break a run at a numbered call.
 */
#include "tests/test_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "records/system/lock_holder.h"

namespace testing_files {

TempDir::TempDir() {
  std::random_device random;
  root_ = std::filesystem::temp_directory_path() / ("logsifter-test-" + std::to_string(random()));
  std::filesystem::create_directories(root_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a failed removal; an exception leaving a
  // destructor would end the whole test program.
  std::filesystem::remove_all(root_, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::map<std::string, std::string> FilesIn(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (IsTakenLogsRecord(entry.path())) continue;
    files[entry.path().filename()] = ReadBytes(entry.path());
  }
  return files;
}

std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder);
    // Links are asked for first: is_regular_file follows a link, so a link to a file would
    // otherwise be taken for a copy of that file.
    if (entry.is_symlink()) {
      files[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = ReadBytes(entry.path());
    } else {
      files[name] = entry.is_directory() ? "folder" : "special";
    }
  }
  return files;
}

std::vector<std::string> OpenFilesUnder(const std::filesystem::path& folder) {
  // The links in /proc/self/fd name resolved paths, so the folder is resolved too. The closing
  // slash keeps /tmp/a from matching a file of /tmp/ab.
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  std::vector<std::string> open;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.starts_with(prefix)) open.push_back(target.substr(prefix.size()));
  }
  return open;
}

std::vector<std::string> DifferingFiles(const std::map<std::string, std::string>& actual,
                                        const std::map<std::string, std::string>& expected) {
  std::vector<std::string> differing;
  for (const auto& [name, content] : actual) {
    const auto other = expected.find(name);
    if (other == expected.end()) {
      differing.push_back(name + " (not expected)");
    } else if (other->second != content) {
      differing.push_back(name + " (" + std::to_string(content.size()) + " bytes, expected " +
                          std::to_string(other->second.size()) + ")");
    }
  }
  for (const auto& [name, content] : expected) {
    if (!actual.contains(name)) differing.push_back(name + " (missing)");
  }
  return differing;
}

bool WaitUntilLockedBy(const std::string& path, pid_t holder) {
  const std::string named = "process " + std::to_string(holder);
  for (;;) {
    // Opened anew in each round, since the holder may not have made the file yet; a failed open
    // just means another round.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
      const std::string found = records::LockHolderOf(fd);
      close(fd);
      // A colon or the end must follow the number, or process 12 would be found in "process 123".
      if (found == named || found.starts_with(named + ":")) return true;
    }
    // waitpid gives 0 only while the child still runs, so the holder must be a child of the
    // caller. Once it has ended, this call reaps it, and its exit status is no longer there for
    // ExitOf.
    if (waitpid(holder, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {

// In the child: `path` opened as the stream `fd`, unless empty.
void Redirect(const std::string& path, int fd, int flags) {
  if (path.empty()) return;
  const int opened = open(path.c_str(), flags | O_NONBLOCK, 0644);
  if (opened < 0) _exit(127);
  // Opened without waiting (a FIFO), read and written as any file after.
  fcntl(opened, F_SETFL, fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  // If the stream was closed before, open may have returned its very number; closing that would
  // close the stream just set up.
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace

pid_t StartProgram(const char* program, const std::string& folder,
                   const std::vector<std::string>& args, const ChildSetUp& setUp) {
  const pid_t child = fork();
  if (child != 0) return child;
  // The folder is entered before the streams are opened, as their paths are relative to it.
  // Failures leave through _exit, which runs no exit handlers and flushes no buffers copied from
  // the test.
  if (chdir(folder.c_str()) != 0) _exit(127);
  Redirect(setUp.input, 0, O_RDONLY);
  Redirect(setUp.output, 1, O_WRONLY | O_CREAT | O_TRUNC);
  Redirect(setUp.errors, 2, O_WRONLY | O_CREAT | O_TRUNC);
  // Called once the streams stand, so limits it sets cannot hinder their opening.
  if (setUp.before) setUp.before();
  ExecProgram(program, args);
}

void ExecProgram(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program)};
  // argv only borrows the strings of args, which must live until execv; the null pointer after
  // them marks the end of the list.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program, argv.data());
  _exit(127);
}

int ExitOf(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WEXITSTATUS(status);
}

bool FaultyFileSystem::fails(const char* operation) {
  // Looks for the operation's name inside the string, so one string can choose several: "fsync
  // rename" picks both. As a part of a word matches too, "pwrite" picks write as well. Calls not
  // chosen leave the count alone.
  if (!only.empty() && only.find(operation) == std::string::npos) return false;
  const int call = ++calls;
  // With failAt 3, calls 1 and 2 pass, 3 fails, and 4 passes again or, with andLater, fails too.
  // With failAt 0 nothing fails, yet the calls are counted, which tells how many points of failure
  // a run has.
  if (failAt == 0 || call < failAt || (call > failAt && !andLater)) return false;
  if (killInstead) _exit(kKilled);
  lastFailed = operation;
  errno = error;
  return true;
}

int FaultyFileSystem::open(const char* path, int flags, mode_t mode) {
  return fails("open") ? -1 : PosixFileSystem::open(path, flags, mode);
}
ssize_t FaultyFileSystem::read(int fd, void* buf, size_t count) {
  return fails("read") ? -1 : PosixFileSystem::read(fd, buf, count);
}
ssize_t FaultyFileSystem::pread(int fd, void* buf, size_t count, off_t offset) {
  return fails("pread") ? -1 : PosixFileSystem::pread(fd, buf, count, offset);
}
off_t FaultyFileSystem::lseek(int fd, off_t offset, int whence) {
  return fails("lseek") ? -1 : PosixFileSystem::lseek(fd, offset, whence);
}
int FaultyFileSystem::fstat(int fd, struct stat* st) {
  return fails("fstat") ? -1 : PosixFileSystem::fstat(fd, st);
}
int FaultyFileSystem::stat(const char* path, struct stat* st) {
  return fails("stat") ? -1 : PosixFileSystem::stat(path, st);
}
int FaultyFileSystem::lstat(const char* path, struct stat* st) {
  return fails("lstat") ? -1 : PosixFileSystem::lstat(path, st);
}
int FaultyFileSystem::unlink(const char* path) {
  if (!fails("unlink")) return PosixFileSystem::unlink(path);
  failedUnlink = true;
  return -1;
}
int FaultyFileSystem::link(const char* from, const char* to) {
  return fails("link") ? -1 : PosixFileSystem::link(from, to);
}
int FaultyFileSystem::fcntl(int fd, int command, int argument) {
  return fails("fcntl") ? -1 : PosixFileSystem::fcntl(fd, command, argument);
}
ssize_t FaultyFileSystem::write(int fd, const void* buf, size_t count) {
  if (fails("write")) return -1;
  // Half of 5 is 2, but a single byte stays 1: halved to 0, it would never be written however
  // often the caller tries again.
  if (shortWrites && count > 1) count /= 2;
  return PosixFileSystem::write(fd, buf, count);
}
ssize_t FaultyFileSystem::pwrite(int fd, const void* buf, size_t count, off_t offset) {
  if (fails("pwrite")) return -1;
  if (shortWrites && count > 1) count /= 2;
  return PosixFileSystem::pwrite(fd, buf, count, offset);
}
int FaultyFileSystem::ftruncate(int fd, off_t length) {
  return fails("ftruncate") ? -1 : PosixFileSystem::ftruncate(fd, length);
}
int FaultyFileSystem::flock(int fd, int operation) {
  return fails("flock") ? -1 : PosixFileSystem::flock(fd, operation);
}
int FaultyFileSystem::rename(const char* from, const char* to) {
  return fails("rename") ? -1 : PosixFileSystem::rename(from, to);
}
int FaultyFileSystem::renameNoReplace(const char* from, const char* to) {
  // Counted under the same name as rename, so one choice covers both.
  return fails("rename") ? -1 : PosixFileSystem::renameNoReplace(from, to);
}

int FaultyFileSystem::fsync(int fd) {
  return fails("fsync") ? -1 : PosixFileSystem::fsync(fd);
}
int FaultyFileSystem::syncfs(int fd) {
  return fails("syncfs") ? -1 : PosixFileSystem::syncfs(fd);
}
int FaultyFileSystem::close(int fd) {
  // The descriptor is released whatever close reports, as the system does.
  const bool failed = fails("close");
  PosixFileSystem::close(fd);
  return failed ? -1 : 0;
}

}  // namespace testing_files
