#include "records/staged_file.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>

#include "records/durable.h"
#include "records/file_access_error.h"
#include "records/file_system.h"

namespace records {

StagedFile::StagedFile(std::string fileName, std::span<char> buffer)
    : fileName_(std::move(fileName)), temporaryName_(TemporaryNameOf(fileName_)), file_(buffer) {
  createTemporary();
}

StagedFile::StagedFile(std::string fileName, size_t blockSize)
    : fileName_(std::move(fileName)), temporaryName_(TemporaryNameOf(fileName_)), file_(blockSize) {
  createTemporary();
}

void StagedFile::createTemporary() {
  // The output's own name is checked first, so a name too long fails as that name, and one that
  // holds anything but a file is refused before anything is written.
  file_.name(fileName_);
  OutputExists(fileName_);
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

void StagedFile::FinishDurably(const std::vector<StagedFile*>& files) {
  for (StagedFile* file : files) file->file_.startWriteback();
  // The syncs wait on the disk, not on the processor: several at once let the file system
  // commit them together.
  constexpr size_t kSyncsAtOnce = 32;
  std::mutex failed;
  std::exception_ptr failure;
  std::vector<std::thread> syncing;
  for (size_t first = 0; first < std::min(kSyncsAtOnce, files.size()); ++first) {
    syncing.emplace_back([&, first] {
      for (size_t i = first; i < files.size(); i += kSyncsAtOnce) {
        try {
          files[i]->file_.syncAndClose();
        } catch (const FileAccessError&) {
          std::lock_guard lock(failed);
          if (!failure) failure = std::current_exception();
        }
      }
    });
  }
  for (std::thread& thread : syncing) thread.join();
  if (failure) std::rethrow_exception(failure);
}

void StagedFile::publish() {
  OutputExists(fileName_);
  if (CurrentFileSystem().rename(temporaryName_.c_str(), fileName_.c_str()) != 0) {
    throw FileAccessError(CodeForErrno(errno, fileName_));
  }
  published_ = true;
}

}  // namespace records
