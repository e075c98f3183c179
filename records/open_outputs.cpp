/*
 * Keeps no more than capacity_ files open, closing the least recently used one to make room and
 * reopening it for append when it is needed again. A staged file is written under a temporary name
 * until publish renames it; other files are written in place. touched_ remembers what stood on the
 * disk before, so that rollBack can undo both kinds. A run should end in publish, publishQuietly
 * or rollBack.
 */
#include "records/open_outputs.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "records/durable.h"
#include "records/file_access_error.h"
#include "records/file_system.h"

namespace records {

OpenOutputs::OpenOutputs(size_t capacity, size_t blockSize)
    : capacity_(std::max<size_t>(capacity, 1)), blockSize_(blockSize) {}

// A staged file that was closed to make room must be continued under its temporary name, not its
// final one.
const std::string& OpenOutputs::pathOf(const std::string& fileName) const {
  const auto staged = staged_.find(fileName);
  return staged == staged_.end() ? fileName : staged->second;
}

LineFile& OpenOutputs::makeRoom(const std::string& fileName, const std::string& path) {
  if (outputs_.size() >= capacity_) {
    // lastUse comes from clock_, which grows with each use, so the smallest is the least recent.
    auto oldest = std::min_element(outputs_.begin(), outputs_.end(), [](auto& a, auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    oldest->second.file->close();
    outputs_.erase(oldest);
  }
  Output& output = outputs_[fileName];
  output.file = std::make_unique<LineFile>(blockSize_);
  output.lastUse = ++clock_;
  try {
    output.file->name(fileName);
    if (path != fileName) output.file->name(path);
  } catch (...) {
    // A half-prepared entry left here would be handed out by the next continueOrAppend as an open
    // file.
    outputs_.erase(fileName);
    throw;
  }
  return *output.file;
}

LineFile& OpenOutputs::stage(const std::string& fileName) {
  if (auto found = outputs_.find(fileName); found != outputs_.end()) {
    found->second.file->close();
    outputs_.erase(found);
  }
  const std::string temporary = TemporaryNameOf(fileName);
  LineFile& file = makeRoom(fileName, temporary);
  try {
    file.create();
  } catch (...) {
    outputs_.erase(fileName);
    // The file may have been made before the failure.
    CurrentFileSystem().unlink(temporary.c_str());
    throw;
  }
  touched_.try_emplace(fileName, Touched{temporary, -1});
  staged_[fileName] = temporary;
  return file;
}

LineFile& OpenOutputs::continueOrAppend(const std::string& fileName) {
  if (auto found = outputs_.find(fileName); found != outputs_.end()) {
    found->second.lastUse = ++clock_;
    return *found->second.file;
  }
  const std::string& path = pathOf(fileName);
  const bool exists = FileExists(path);
  LineFile& file = makeRoom(fileName, path);
  try {
    if (exists) {
      const int64_t formerSize = file.openAppend();
      // try_emplace keeps the first record: a file of 100 bytes that grew to 500 before being
      // reopened is still cut back to 100.
      touched_.try_emplace(fileName, Touched{path, formerSize});
    } else {
      // Recorded before create, so that rollBack also removes a file that a failing create left
      // behind.
      touched_.try_emplace(fileName, Touched{path, -1});
      file.create();
    }
  } catch (...) {
    outputs_.erase(fileName);
    throw;
  }
  return file;
}

void OpenOutputs::closeAll() {
  while (!outputs_.empty()) {
    // Taken out of the map before closing: if close throws, the entry is already gone and is not
    // closed again.
    auto output = std::move(outputs_.begin()->second.file);
    outputs_.erase(outputs_.begin());
    output->close();
  }
}

void OpenOutputs::publish() {
  closeAll();
  FileSystem& fs = CurrentFileSystem();
  for (const auto& [fileName, temporary] : staged_) {
    if (fs.rename(temporary.c_str(), fileName.c_str()) != 0) {
      throw FileAccessError(CodeForErrno(errno, fileName));
    }
    // Once renamed, the file is final: if a later rename fails, rollBack leaves this one in place.
    touched_.erase(fileName);
  }
  staged_.clear();
}

void OpenOutputs::publishQuietly() noexcept {
  outputs_.clear();
  FileSystem& fs = CurrentFileSystem();
  for (const auto& [fileName, temporary] : staged_) {
    // A failed rename cannot be reported from here, so the temporary file is removed and the
    // others still get their turn.
    if (fs.rename(temporary.c_str(), fileName.c_str()) != 0) fs.unlink(temporary.c_str());
  }
  staged_.clear();
  touched_.clear();
}

void OpenOutputs::rollBack() noexcept {
  outputs_.clear();
  FileSystem& fs = CurrentFileSystem();
  for (const auto& [fileName, touched] : touched_) {
    // -1 marks a file that did not exist before, which is removed; any other is cut back to its
    // former size.
    if (touched.formerSize < 0) {
      fs.unlink(touched.path.c_str());
      continue;
    }
    const int fd = fs.open(touched.path.c_str(), O_WRONLY, 0);
    if (fd < 0) continue;
    fs.ftruncate(fd, off_t(touched.formerSize));
    fs.close(fd);
  }
  touched_.clear();
  staged_.clear();
}

}  // namespace records
