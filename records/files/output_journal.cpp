/*
 * Keeps an undo log on disk for a run that changes files in one folder. Changes are written as
 * text records through one open descriptor, and remove() deletes the log once they no longer need
 * undoing. If the log is still there later, RollBack parses it, undoes the records from last to
 * first and only then deletes it. A caller therefore rolls back before constructing a new journal
 * at the same path, and records an append before doing it.
 */
#include "records/files/output_journal.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include "records/files/durable.h"
#include "records/files/file_access_error.h"
#include "records/files/file_system.h"
#include "records/files/paths.h"

namespace records {

namespace {

// A record: its kind ('A' appended, 'M' made), the former size, the length of the file's name
// and the name itself (in the journal's folder), then a line break. A record cut short by a crash
// is the last one, and is passed over.
struct Record {
  char kind;
  int64_t size;
  std::string name;
};

// Consumes `text` from the front, one record per turn. "A 120 7 out.log\n" yields kind 'A', size
// 120 and the 7 bytes "out.log"; as the length delimits the name, it may contain spaces. The first
// malformed record ends parsing, and those before it are kept.
std::vector<Record> ParseRecords(std::string_view text) {
  std::vector<Record> records;
  auto number = [&](int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
    text.remove_prefix(size_t(end - text.data()) + 1);
    return true;
  };
  while (text.size() > 2 && text[1] == ' ') {
    const char kind = text[0];
    text.remove_prefix(2);
    int64_t size = 0;
    int64_t length = 0;
    // The sign is tested before the cast: a length of -1 would become 0 after adding 1 and pass
    // the size test.
    if (!number(size) || !number(length) || length < 0 || text.size() < size_t(length) + 1 ||
        text[size_t(length)] != '\n') {
      break;
    }
    records.push_back({kind, size, std::string(text.substr(0, size_t(length)))});
    text.remove_prefix(size_t(length) + 1);
  }
  return records;
}

[[noreturn]] void Fail(int err, const std::string& path) {
  throw FileAccessError(CodeForErrno(err, path));
}

std::string ReadWhole(int fd, const std::string& path) {
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = CurrentFileSystem().read(fd, block, sizeof block);
    if (n < 0) Fail(errno, path);
    if (n == 0) return text;
    text.append(block, size_t(n));
  }
}

}  // namespace

void OutputJournal::RollBack(const std::string& path) {
  FileSystem& fs = CurrentFileSystem();
  // O_NOFOLLOW turns a symbolic link into ELOOP, and O_NONBLOCK keeps a FIFO from stalling the
  // open before the file type is checked.
  const int fd = fs.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0 && errno == ENOENT) return;
  if (fd < 0 && errno == ELOOP) RefuseOutput(path, S_IFLNK);
  if (fd < 0) Fail(errno, path);
  struct stat st {};
  if (fs.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fs.close(fd);
    RefuseOutput(path, st.st_mode);
  }
  if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    fs.close(fd);
    Fail(err, path);
  }
  try {
    const std::string folder = FolderOf(path) + "/";
    // Undone last first: a file appended to after it was made is removed all the same.
    const std::vector<Record> records = ParseRecords(ReadWhole(fd, path));
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
      UndoChange(folder + record->name, record->kind == 'M' ? -1 : record->size);
    }
    // Reached only when every undo succeeded; if one throws, the journal stays and can be rolled
    // back again.
    if (fs.unlink(path.c_str()) != 0 && errno != ENOENT) Fail(errno, path);
  } catch (...) {
    fs.close(fd);
    throw;
  }
  fs.close(fd);
}

OutputJournal::OutputJournal(std::string path) : path_(std::move(path)) {
  int err = 0;
  fd_ = OpenTemporary(path_, err);
  if (fd_ < 0 && err == EEXIST) RefuseOutput(path_, 0);
  if (fd_ < 0) Fail(err, path_);
  try {
    SyncFolderOf(path_);
  } catch (const FileAccessError&) {
    // The destructor doesn't run when a constructor throws, so the file is closed and unlinked
    // here.
    remove();
    throw;
  }
}

OutputJournal::~OutputJournal() {
  if (fd_ >= 0) CurrentFileSystem().close(fd_);
}

void OutputJournal::record(char kind, const std::string& file, int64_t size) {
  // Only the bare name is stored, as RollBack puts the journal's own folder before it.
  const std::string_view name = NameWithoutPath(file);
  const std::string text = std::string(1, kind) + " " + std::to_string(size) + " " +
                           std::to_string(name.size()) + " " + std::string(name) + "\n";
  if (const int err = WriteWhole(fd_, text); err != 0) Fail(err, path_);
}

void OutputJournal::appending(const std::string& file, int64_t size) {
  record('A', file, size);
  // This fsync covers the whole file, so earlier made() records become durable too.
  sync();
}

void OutputJournal::made(const std::string& file) {
  record('M', file, -1);
}

void OutputJournal::sync() {
  if (CurrentFileSystem().fsync(fd_) != 0) Fail(errno, path_);
}

void OutputJournal::remove() {
  FileSystem& fs = CurrentFileSystem();
  const bool removed = fs.unlink(path_.c_str()) == 0 || errno == ENOENT;
  const int err = errno;
  fs.close(fd_);
  // Keeps the destructor from closing the descriptor a second time.
  fd_ = -1;
  if (!removed) Fail(err, path_);
}

}  // namespace records
