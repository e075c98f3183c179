#include "records/writing/publisher.h"

#include <algorithm>
#include <cerrno>

#include "records/names/output_names.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"

namespace logsifter::records {

void TakeOutputName(const std::string& temporary, const std::string& fileName) {
  FileSystem& fs = CurrentFileSystem();
  // Nearly always nothing stands at the name: the rename says so without a look before it.
  if (fs.renameNoReplace(temporary.c_str(), fileName.c_str()) == 0) return;
  if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
    throw FileAccessError::OfSystemError(errno, fileName);
  OutputExists(fileName);
  if (fs.rename(temporary.c_str(), fileName.c_str()) != 0) {
    throw FileAccessError::OfSystemError(errno, fileName);
  }
}

StagedFile::StagedFile(std::string fileName, std::span<char> buffer, NameChecked)
    : fileName_(std::move(fileName)), temporaryName_(TemporaryNameOf(fileName_)), file_(buffer) {
  createTemporary(false);
}

StagedFile::StagedFile(std::string fileName, size_t blockSize, std::string_view lineEnd)
    : fileName_(std::move(fileName)),
      temporaryName_(TemporaryNameOf(fileName_)),
      file_(blockSize, lineEnd) {
  createTemporary(true);
}

void StagedFile::createTemporary(bool checkName) {
  // The output's own name is checked first, so a name too long fails as that name, and one that
  // holds anything but a file is refused before anything is written.
  file_.name(fileName_);
  if (checkName) OutputExists(fileName_);
  file_.name(temporaryName_);
  file_.createTemporary();
  created_ = true;
}

StagedFile::~StagedFile() {
  if (!created_ || published_) return;
  if (file_.isOpen()) {
    try {
      file_.close();
    } catch (const FileAccessError&) {
      // Being removed anyway.
    }
  }
  CurrentFileSystem().unlink(temporaryName_.c_str());
}

void StagedFile::finish() {
  file_.close();
}

void StagedFile::finishDurably() {
  file_.closeDurably();
}

void StagedFile::CloseTogether(const std::vector<StagedFile*>& files) {
  // The last bytes of every file are handed over first, so that files written behind are written
  // out together.
  for (StagedFile* file : files) file->file_.handOverRest();
  for (StagedFile* file : files) file->file_.close();
}

void StagedFile::SyncTogether(const std::vector<StagedFile*>& files) {
  if (!files.empty()) SyncFileSystemOf(files.front()->temporaryName_);
}

void StagedFile::publish() {
  TakeOutputName(temporaryName_, fileName_);
  published_ = true;
}

}  // namespace logsifter::records
