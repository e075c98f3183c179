#include "records/key_file_writer.h"

#include <cerrno>

#include "records/durable.h"
#include "records/file_access_error.h"
#include "records/file_system.h"

namespace records {

KeyFileWriter::KeyFileWriter(std::string fileName, std::span<char> buffer)
    : fileName_(std::move(fileName)), temporaryName_(TemporaryNameOf(fileName_)), file_(buffer) {
  // The key file's own name is checked first, so a name too long fails as that name.
  file_.name(fileName_);
  file_.name(temporaryName_);
  try {
    file_.create();
  } catch (const FileAccessError&) {
    // The file may have been made before the failure.
    CurrentFileSystem().unlink(temporaryName_.c_str());
    throw;
  }
}

KeyFileWriter::~KeyFileWriter() {
  if (committed_) return;
  if (file_.isOpen()) {
    try {
      file_.close();
    } catch (const FileAccessError&) {
      // Being removed anyway.
    }
  }
  CurrentFileSystem().unlink(temporaryName_.c_str());
}

void KeyFileWriter::finish() {
  file_.close();
}

void KeyFileWriter::commit() {
  if (CurrentFileSystem().rename(temporaryName_.c_str(), fileName_.c_str()) != 0) {
    throw FileAccessError(CodeForErrno(errno, fileName_));
  }
  committed_ = true;
}

}  // namespace records
