#include "records/writing/output_set.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "records/names/output_names.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"
#include "records/writing/publisher.h"

namespace logsifter::records {

// A capacity of 0 becomes 1: makeRoom would otherwise look for the oldest writer in an empty set
// and dereference its end iterator.
OutputSet::OutputSet(size_t capacity, size_t blockSize, const std::string& journal)
    : capacity_(std::max<size_t>(capacity, 1)), blockSize_(blockSize), journal_(journal) {}

const std::string& OutputSet::pathOf(const std::string& fileName) const {
  const auto made = made_.find(fileName);
  return made == made_.end() ? fileName : made->second;
}

LineWriter& OutputSet::makeRoom(const std::string& fileName, const std::string& path) {
  if (outputs_.size() >= capacity_) {
    auto oldest = std::min_element(outputs_.begin(), outputs_.end(), [](auto& a, auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    oldest->second.file->close();
    outputs_.erase(oldest);
  }
  Output& output = outputs_[fileName];
  output.file = std::make_unique<LineWriter>(blockSize_);
  output.lastUse = ++clock_;
  try {
    output.file->name(fileName);
    if (path != fileName) output.file->name(path);
  } catch (...) {
    outputs_.erase(fileName);
    throw;
  }
  return *output.file;
}

LineWriter& OutputSet::makeAnew(const std::string& fileName) {
  if (auto found = outputs_.find(fileName); found != outputs_.end()) {
    found->second.file->close();
    outputs_.erase(found);
  }
  OutputExists(fileName);
  const std::string temporary = TemporaryNameOf(fileName);
  // Named in the journal before it is made, so that a run killed in between leaves nothing that
  // the next run would not remove.
  journal_.made(temporary);
  LineWriter& file = makeRoom(fileName, temporary);
  try {
    file.createTemporary();
  } catch (...) {
    outputs_.erase(fileName);
    throw;
  }
  touched_.try_emplace(fileName, Touched{temporary, -1, {}});
  made_[fileName] = temporary;
  return file;
}

LineWriter& OutputSet::continueOrAppend(const std::string& fileName) {
  if (auto found = outputs_.find(fileName); found != outputs_.end()) {
    found->second.lastUse = ++clock_;
    return *found->second.file;
  }
  const std::string& path = pathOf(fileName);
  if (path == fileName && !OutputExists(fileName)) return makeAnew(fileName);
  LineWriter& file = makeRoom(fileName, path);
  try {
    // The journal holds the file as it was before the writer cuts its end mark.
    file.openAppend([&](int64_t size, std::string_view cutBytes) {
      // A file reopened after makeRoom closed it keeps its first entry; a new one would count
      // bytes this run wrote as part of the former state.
      if (touched_.contains(fileName)) return;
      journal_.appending(fileName, size, cutBytes);
      // A 500-byte file whose last byte is 0x1A gives one cut byte and a kept size of 499; undoing
      // cuts back to 499 and writes that byte again.
      const int64_t kept = size - int64_t(cutBytes.size());
      touched_.emplace(fileName, Touched{path, kept, std::string(cutBytes)});
    });
  } catch (...) {
    outputs_.erase(fileName);
    throw;
  }
  return file;
}

void OutputSet::closeAll() {
  while (!outputs_.empty()) {
    // Taken out of the set before closing, so that a close that throws leaves no entry behind.
    auto output = std::move(outputs_.begin()->second.file);
    outputs_.erase(outputs_.begin());
    output->close();
  }
}

void OutputSet::renameMadeFiles(bool quietly) {
  // The journal names every file made before any takes its name, so that the next run removes
  // them should this one never complete; one made anew over a file that stood there keeps that
  // file under its former name, to be given back.
  // Each is named once: a publish that failed part way is finished quietly after it.
  for (const auto& [fileName, temporary] : made_) {
    if (namedInJournal_.contains(fileName)) continue;
    if (OutputExists(fileName)) {
      journal_.replacing(fileName, true);
      OutputJournal::KeepFormer(fileName);
      replaced_.emplace_back(fileName, true);
    } else {
      journal_.made(fileName);
    }
    namedInJournal_.insert(fileName);
  }
  journal_.sync();
  FileSystem& fs = CurrentFileSystem();
  for (auto made = made_.begin(); made != made_.end(); made = made_.erase(made)) {
    const auto& [fileName, temporary] = *made;
    if (!quietly) {
      TakeOutputName(temporary, fileName);
      touched_[fileName].path = fileName;
    } else if (fs.rename(temporary.c_str(), fileName.c_str()) != 0) {
      fs.unlink(temporary.c_str());
    }
  }
}

void OutputSet::publish() {
  closeAll();
  renameMadeFiles(false);
}

namespace {

// Where the last line of `tail` that is `bytes` begins (a line begins after a line feed, or at the
// file's first byte when `tail` begins there); none when no line is.
std::optional<size_t> LastLineOf(std::string_view tail, std::string_view bytes, bool fileStart) {
  for (size_t at = tail.rfind(bytes); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : tail.rfind(bytes, at - 1)) {
    if (at == 0 ? fileStart : tail[at - 1] == '\n') return at;
  }
  return std::nullopt;
}

}  // namespace

bool OutputSet::takeBack(const std::string& fileName, std::string_view bytes, size_t within) {
  FileSystem& fs = CurrentFileSystem();
  if (!OutputExists(fileName)) return false;
  const int fd = fs.open(fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) throw FileAccessError::OfSystemError(errno, fileName);
  struct stat st {};
  int err = fs.fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
    fs.close(fd);
    RefuseOutput(fileName, st.st_mode, st.st_nlink);
  }
  const int64_t size = int64_t(st.st_size);
  int64_t tailStart = 0;
  std::string tail;
  std::optional<size_t> at;
  // The line among the last `length` bytes and the byte before them.
  const auto lookAmongLast = [&](size_t length) {
    tailStart = std::max<int64_t>(0, size - int64_t(length));
    tail.assign(size_t(size - tailStart), '\0');
    const ssize_t n = fs.pread(fd, tail.data(), tail.size(), off_t(tailStart));
    if (n < 0) err = errno;
    if (n == ssize_t(tail.size())) at = LastLineOf(tail, bytes, tailStart == 0);
  };
  // Nearly always the line is the file's last: the bytes before it are read only when it is not.
  if (err == 0) lookAmongLast(bytes.size() + 1);
  if (err == 0 && !at && tailStart > 0) lookAmongLast(bytes.size() + within);
  if (err == 0 && at) {
    // What follows the line is moved back over it, the journal holding all from the line on.
    const int64_t from = tailStart + int64_t(*at);
    const std::string_view cut = std::string_view(tail).substr(*at);
    const std::string_view after = cut.substr(bytes.size());
    try {
      journal_.appending(fileName, size, cut);
    } catch (...) {
      fs.close(fd);
      throw;
    }
    touched_.emplace(fileName, Touched{fileName, from, std::string(cut)});
    for (size_t moved = 0; err == 0 && moved < after.size();) {
      const ssize_t n =
          fs.pwrite(fd, after.data() + moved, after.size() - moved, off_t(from + int64_t(moved)));
      if (n <= 0) err = n < 0 ? errno : EIO;
      moved += n > 0 ? size_t(n) : 0;
    }
    if (err == 0 && fs.ftruncate(fd, off_t(size - int64_t(bytes.size()))) != 0) err = errno;
  }
  fs.close(fd);
  if (err != 0) throw FileAccessError::OfSystemError(err, fileName);
  return at.has_value();
}

void OutputSet::removeEmptied(const std::string& fileName) {
  journal_.removingEmptied(fileName);
  removed_.push_back(fileName);
  if (CurrentFileSystem().unlink(fileName.c_str()) != 0)
    throw FileAccessError::OfSystemError(errno, fileName);
}

void OutputSet::replace(const std::string& fileName, const std::function<void()>& save) {
  const bool stood = OutputExists(fileName);
  // The temporary file `save` writes under goes too, should the run not complete.
  journal_.made(TemporaryNameOf(fileName));
  journal_.replacing(fileName, stood);
  replaced_.emplace_back(fileName, stood);
  if (stood) OutputJournal::KeepFormer(fileName);
  save();
}

void OutputSet::complete() {
  journal_.remove();
  touched_.clear();
  removed_.clear();
  // The run is complete: a former file that cannot be dropped now is dropped by the next run.
  for (const auto& [fileName, stood] : replaced_) {
    try {
      OutputJournal::DropFormer(fileName);
    } catch (const FileAccessError&) {
    }
  }
  replaced_.clear();
}

void OutputSet::publishQuietly() noexcept {
  outputs_.clear();
  try {
    renameMadeFiles(true);
  } catch (const FileAccessError&) {
    // The journal could not name them for the next run to remove: they go now.
    for (const auto& [fileName, temporary] : made_) CurrentFileSystem().unlink(temporary.c_str());
    made_.clear();
  }
  touched_.clear();
  replaced_.clear();
  removed_.clear();
}

void OutputSet::rollBack() noexcept {
  outputs_.clear();
  bool undone = true;
  // A file removed is made again first, for its bytes to be put back.
  for (const std::string& fileName : removed_) {
    try {
      OutputJournal::MakeEmptiedAgain(fileName);
    } catch (const FileAccessError&) {
      undone = false;
    }
  }
  for (const auto& [fileName, touched] : touched_) {
    try {
      UndoChange(touched.path, touched.formerSize, touched.cutBytes);
    } catch (const FileAccessError&) {
      undone = false;
    }
  }
  for (auto replaced = replaced_.rbegin(); replaced != replaced_.rend(); ++replaced) {
    try {
      OutputJournal::GiveBack(replaced->first, replaced->second);
    } catch (const FileAccessError&) {
      undone = false;
    }
  }
  touched_.clear();
  made_.clear();
  replaced_.clear();
  removed_.clear();
  try {
    // What could not be undone now is undone by the next run.
    if (undone) journal_.remove();
  } catch (const FileAccessError&) {
  }
}

}  // namespace logsifter::records
