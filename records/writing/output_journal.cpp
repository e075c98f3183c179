#include "records/writing/output_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"

namespace logsifter::records {

namespace {

// A record: its kind, the file's size to go back to, the length of the file's name and the name
// itself (in the journal's folder), then a line break. 'A': appended to, cut back to the size;
// 'M': made by the run, removed (size -1); 'C': appended to after the bytes from the size on were
// cut, which follow the name as their length, a space and the bytes, and are put back; 'R':
// replaced whole, given back from its former name when that stands, removed when nothing stood
// there before (size -1); 'X': emptied and removed, made anew empty (size 0).
struct Record {
  char kind;
  int64_t size;
  std::string name;
  std::string cutBytes;
};

constexpr size_t kLongestName = 255;

// The journal's text as records, or nothing when any part of it is not a record of this program's
// journal naming a file of its folder. A record cut short by a crash can only be the last one,
// and is passed over.
std::optional<std::vector<Record>> ParseRecords(std::string_view text) {
  std::vector<Record> records;
  const auto number = [&](int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
    text.remove_prefix(size_t(end - text.data()) + 1);
    return true;
  };
  const auto bytes = [&](int64_t length, std::string& into) {
    if (length < 0 || text.size() < size_t(length)) return false;
    into.assign(text.substr(0, size_t(length)));
    text.remove_prefix(size_t(length));
    return true;
  };
  while (!text.empty()) {
    // What is left without a line break is the last record, cut short.
    if (text.find('\n') == std::string_view::npos) break;
    Record record{text[0], 0, {}, {}};
    if (text.size() < 2 || text[1] != ' ') return std::nullopt;
    text.remove_prefix(2);
    int64_t nameLength = 0;
    if (!number(record.size) || !number(nameLength) || nameLength < 1 ||
        nameLength > int64_t(kLongestName) || !bytes(nameLength, record.name)) {
      return std::nullopt;
    }
    if (record.kind == 'C') {
      int64_t cutLength = 0;
      if (!text.starts_with(' ')) return std::nullopt;
      text.remove_prefix(1);
      if (!number(cutLength) || !bytes(cutLength, record.cutBytes)) return std::nullopt;
    }
    if (!text.starts_with('\n')) return std::nullopt;
    text.remove_prefix(1);
    const bool sizeFits = record.kind == 'M'   ? record.size == -1
                          : record.kind == 'R' ? record.size >= -1
                          : record.kind == 'X' ? record.size == 0
                                               : record.size >= 0;
    const bool kindKnown = record.kind == 'A' || record.kind == 'M' || record.kind == 'C' ||
                           record.kind == 'R' || record.kind == 'X';
    const bool plainName =
        record.name.find_first_of(std::string_view("/\0", 2)) == std::string::npos &&
        record.name != "." && record.name != "..";
    if (!kindKnown || !sizeFits || !plainName) return std::nullopt;
    records.push_back(std::move(record));
  }
  return records;
}

// The failure says what happened where: the file, the system's words, the byte a write failed
// at (`at`, when one did) and the space left on a full disk.
[[noreturn]] void Fail(int err, const std::string& path, int64_t at = -1) {
  throw FileAccessError::OfSystemError(err, path, at);
}

// A journal lists the files of one run: far fewer than this, unless it is not one.
constexpr size_t kLargestJournal = size_t(64) << 20;

[[noreturn]] void RefuseJournal(const std::string& path) {
  throw FileAccessError(code::kInvalidData,
                        "The journal \"" + path +
                            "\" of an interrupted run is not one this program wrote for these "
                            "files; nothing it names was touched. Remove it to go on");
}

std::string ReadWhole(int fd, const std::string& path) {
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = CurrentFileSystem().read(fd, block, sizeof block);
    if (n < 0) Fail(errno, path);
    if (n == 0) return text;
    text.append(block, size_t(n));
    if (text.size() > kLargestJournal) RefuseJournal(path);
  }
}

}  // namespace

// The former file takes its name back; a file made where none `stood` goes. Before the former file
// was kept, the name still holds it: nothing to undo.
void OutputJournal::GiveBack(const std::string& path, bool stood) {
  FileSystem& fs = CurrentFileSystem();
  const std::string former = FormerNameOf(path);
  if (OutputExists(former)) {
    // The former file may still hold the name too (kept, not yet replaced): then the rename
    // changes nothing and the second name goes.
    if (fs.rename(former.c_str(), path.c_str()) != 0) Fail(errno, path);
    if (fs.unlink(former.c_str()) != 0 && errno != ENOENT) Fail(errno, former);
  } else if (!stood) {
    UndoChange(path, -1);
  }
}

void OutputJournal::KeepFormer(const std::string& file) {
  DropFormer(file);
  if (CurrentFileSystem().link(file.c_str(), FormerNameOf(file).c_str()) != 0 && errno != ENOENT)
    Fail(errno, file);
}

void OutputJournal::DropFormer(const std::string& file) {
  const std::string former = FormerNameOf(file);
  // Removed by name: another link's data is never touched.
  if (CurrentFileSystem().unlink(former.c_str()) != 0 && errno != ENOENT) Fail(errno, former);
}

void OutputJournal::removingEmptied(const std::string& file) {
  record('X', file, 0);
  sync();
}

void OutputJournal::MakeEmptiedAgain(const std::string& file) {
  const int fd = CurrentFileSystem().open(
      file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0 && errno != EEXIST) Fail(errno, file);
  if (fd >= 0) CurrentFileSystem().close(fd);
}

void OutputJournal::replacing(const std::string& file, bool stood) {
  record('R', file, stood ? 0 : -1);
  sync();
}

void OutputJournal::RollBack(const std::string& path, const BelongsToRun& belongs,
                             const BelongsToRun& replaced) {
  FileSystem& fs = CurrentFileSystem();
  const int fd = fs.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0 && errno == ENOENT) return;
  if (fd < 0 && errno == ELOOP) RefuseOutput(path, S_IFLNK);
  if (fd < 0) Fail(errno, path);
  struct stat st {};
  if (fs.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    fs.close(fd);
    RefuseOutput(path, st.st_mode, st.st_nlink);
  }
  if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    fs.close(fd);
    Fail(err, path);
  }
  try {
    const std::string folder = FolderOf(path) + "/";
    // Read back from the folder, the journal is checked whole before anything it names is
    // touched: only the files of this run, in this folder.
    const std::optional<std::vector<Record>> records = ParseRecords(ReadWhole(fd, path));
    const auto foreign = [&](const Record& record) {
      if (record.kind == 'R') return !replaced || !replaced(record.name);
      return !belongs(record.name) && !(record.kind == 'M' && IsTemporaryName(record.name));
    };
    if (!records || std::any_of(records->begin(), records->end(), foreign)) RefuseJournal(path);
    // Undone last first: a file appended to after it was made is removed all the same.
    for (auto record = records->rbegin(); record != records->rend(); ++record) {
      if (record->kind == 'R') {
        GiveBack(folder + record->name, record->size >= 0);
      } else if (record->kind == 'X') {
        MakeEmptiedAgain(folder + record->name);
      } else {
        UndoChange(folder + record->name, record->kind == 'M' ? -1 : record->size,
                   record->cutBytes);
      }
    }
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
    remove();
    throw;
  }
}

OutputJournal::~OutputJournal() {
  if (fd_ >= 0) CurrentFileSystem().close(fd_);
}

void OutputJournal::record(char kind, const std::string& file, int64_t size,
                           std::string_view cutBytes) {
  const std::string_view name = NameWithoutPath(file);
  std::string text = std::string(1, kind) + " " + std::to_string(size) + " " +
                     std::to_string(name.size()) + " " + std::string(name);
  if (kind == 'C') text += " " + std::to_string(cutBytes.size()) + " " + std::string(cutBytes);
  // Where the journal stands is asked of the system itself, not through the seam.
  const int64_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (const int err = WriteWhole(fd_, text + "\n"); err != 0) Fail(err, path_, at);
}

void OutputJournal::appending(const std::string& file, int64_t size, std::string_view cutBytes) {
  // The size recorded is the one to go back to: before the cut bytes, which are put back after it.
  if (cutBytes.empty()) {
    record('A', file, size);
  } else {
    record('C', file, size - int64_t(cutBytes.size()), cutBytes);
  }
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
  fd_ = -1;
  if (!removed) Fail(err, path_);
}

}  // namespace logsifter::records
