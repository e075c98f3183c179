#pragma once

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records/system/file_system.h"

namespace records = logsifter::records;

namespace testing_files {

// A fresh folder for one test, removed after it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

void WriteBytes(const std::string& path, const std::string& bytes);

// The record of the logs Split by date has taken in: it holds the time of each split, so folders
// are compared without it.
inline bool IsTakenLogsRecord(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  return name.starts_with(".ls-") && name.ends_with(".log");
}

// The names of the files that differ between two folders' contents, to compare folders of large
// files without printing them: each name is followed by how it differs.
std::vector<std::string> DifferingFiles(const std::map<std::string, std::string>& actual,
                                        const std::map<std::string, std::string>& expected);
std::string ReadBytes(const std::string& path);

// Every file below `folder` with its bytes; links named as such, folders and others by kind.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);
// The files of `folder` with their bytes, the records of what was taken in left out: what two runs
// that make the same files leave alike.
std::map<std::string, std::string> FilesIn(const std::filesystem::path& folder);

// The files under `folder` that this process holds open, by their names: none once a command
// has ended.
std::vector<std::string> OpenFilesUnder(const std::filesystem::path& folder);

// Waits until process `holder` holds a lock on the file `path`, as the system lists its locks;
// false when the holder ends first. Only looks: it never takes the lock.
bool WaitUntilLockedBy(const std::string& path, pid_t holder);

// How a child that StartProgram makes is set up before `program` runs in it: the files of its
// standard streams (relative to its folder; empty: left as the test's), and anything more it needs
// first (limits, a pipe), done in the child.
struct ChildSetUp {
  std::string input = "/dev/null";
  std::string output{};
  std::string errors = "/dev/null";
  std::function<void()> before{};
};
// Starts `program` with `args` in a child working in `folder`, set up as `setUp` says; a child
// that cannot be set up or run ends with 127.
pid_t StartProgram(const char* program, const std::string& folder,
                   const std::vector<std::string>& args, const ChildSetUp& setUp = {});
// In a child made by fork: runs `program` with `args`, or ends the child with 127.
[[noreturn]] void ExecProgram(const char* program, const std::vector<std::string>& args);
// The exit status of `child`, once it ended.
int ExitOf(pid_t child);

// Fails chosen calls of the file-system seam with a chosen errno. Calls are counted from 1 over
// every operation; `failAt` fails that one call, or every call from it on when `andLater`. Safe to
// call from the threads that read ahead and write behind.
class FaultyFileSystem : public records::PosixFileSystem {
 public:
  std::atomic<int> calls = 0;
  int failAt = 0;
  bool andLater = false;
  int error = EIO;
  // Only these operations are counted and failed; empty: all of them.
  std::string only;
  // Writes that take only half of what they are offered, without an error.
  bool shortWrites = false;
  // An unlink was failed: a file that was to be removed may stand still.
  std::atomic<bool> failedUnlink = false;
  // The operation last failed, for the test's messages.
  std::atomic<const char*> lastFailed = "";
  // In a child made by fork: the process ends at once (exit status kKilled) instead of failing the
  // call, as a kill at that point of the run would end it.
  bool killInstead = false;
  static constexpr int kKilled = 99;

  int open(const char* path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buf, size_t count) override;
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int fstat(int fd, struct stat* st) override;
  int stat(const char* path, struct stat* st) override;
  int lstat(const char* path, struct stat* st) override;
  int unlink(const char* path) override;
  int link(const char* from, const char* to) override;
  int fcntl(int fd, int command, int argument) override;
  ssize_t write(int fd, const void* buf, size_t count) override;
  ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) override;
  int ftruncate(int fd, off_t length) override;
  int flock(int fd, int operation) override;
  int rename(const char* from, const char* to) override;
  int renameNoReplace(const char* from, const char* to) override;
  int fsync(int fd) override;
  int syncfs(int fd) override;
  int close(int fd) override;

 private:
  bool fails(const char* operation);
};

}  // namespace testing_files
