/*
 * Opens a file once and reads it by position through that descriptor. Both public reads end in the
 * private readOnto, which moves no shared offset.
 */
#include "engine/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "records/system/file_access_error.h"
#include "records/system/file_system.h"

namespace logsifter::engine {

namespace {

int OpenForReading(const std::string& file) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer.
  const int fd =
      records::CurrentFileSystem().open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) throw records::FileAccessError::OfSystemError(errno, file);
  return fd;
}

}  // namespace

// `name_` is declared before `fd_`, so it is filled when the open uses it.
PlainFile::PlainFile(std::string file) : name_(std::move(file)), fd_(OpenForReading(name_)) {}

PlainFile::~PlainFile() {
  // Read only: a failing close loses nothing.
  records::CurrentFileSystem().close(fd_);
}

int64_t PlainFile::size() const {
  struct stat st {};
  if (records::CurrentFileSystem().fstat(fd_, &st) != 0)
    throw records::FileAccessError::OfSystemError(errno, name_);
  return int64_t(st.st_size);
}

void PlainFile::readAt(int64_t at, size_t size, std::string& into) const {
  // Only ever shrinks: the bytes kept are overwritten, so the later resize clears none of them.
  into.resize(std::min(into.size(), size));
  readOnto(at, size, into, 0);
}

void PlainFile::readOnto(int64_t at, size_t size, std::string& into) const {
  readOnto(at, size, into, into.size());
}

void PlainFile::readOnto(int64_t at, size_t size, std::string& into, size_t had) const {
  into.resize(had + size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = records::CurrentFileSystem().pread(fd_, into.data() + had + got, size - got,
                                                         off_t(at + int64_t(got)));
    if (n < 0) throw records::FileAccessError::OfSystemError(errno, name_, at + int64_t(got));
    if (n == 0) break;
    got += size_t(n);
  }
  // With 10 bytes had, 100 asked and 60 left in the file, `into` ends at 70.
  into.resize(had + got);
}

}  // namespace logsifter::engine
