#include "records/system/opened_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "records/names/output_names.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/system/lock_holder.h"

namespace logsifter::records {

namespace {

// Lengths are in bytes. PATH_MAX counts the closing null, hence >=, while NAME_MAX does not, hence
// >. For "a/bc" the parts measured are 1 and 2 bytes long; start then becomes 5, past the size of
// 4, and the loop ends.
bool NameFitsPlatform(std::string_view name) {
  if (name.size() >= PATH_MAX) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (slash - start > NAME_MAX) return false;
    start = slash + 1;
  }
  return true;
}

}  // namespace

// A block size of 0 is raised to 1, so the buffer always has room for a byte.
OpenedFile::OpenedFile(size_t blockSize) : blockSize_(std::max<size_t>(blockSize, 1)) {}

OpenedFile::OpenedFile(std::span<char> buffer)
    : blockSize_(buffer.size()), buffer_(buffer.data()) {}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) CurrentFileSystem().close(fd_);
}

void OpenedFile::takeName(std::string fileName) {
  // An output written under its temporary name is the one a failure names.
  outputName_ = !name_.empty() && fileName == TemporaryNameOf(name_) ? name_ : std::string();
  name_ = std::move(fileName);
  nameRefused_ = !NameFitsPlatform(name_);
  requireFitName();
}

void OpenedFile::requireFitName() const {
  if (nameRefused_) throw FileAccessError::OfSystemError(ENAMETOOLONG, name_);
}

void OpenedFile::fail(int err) const {
  // Where the file stands is asked of the system itself, not through the seam: telling it is no
  // call of the command's.
  throw FileAccessError::OfSystemError(err, shownName(),
                                       fd_ >= 0 ? int64_t(::lseek(fd_, 0, SEEK_CUR)) : -1);
}

char* OpenedFile::buffer() {
  // Allocated at the first use and left uninitialized; a buffer given from outside is used instead
  // and never freed here.
  if (!buffer_) {
    ownBuffer_ = std::make_unique_for_overwrite<char[]>(blockSize_);
    buffer_ = ownBuffer_.get();
  }
  return buffer_;
}

off_t OpenedFile::openFile(int flags, int lockOperation) {
  requireFitName();
  FileSystem& fs = CurrentFileSystem();
  // An output is never written through a link, and nothing is waited on at its opening: a FIFO
  // without a writer is read in the wait that a stop ends, one at an output's name refused.
  const bool output = (flags & O_ACCMODE) != O_RDONLY;
  const int fd = fs.open(name_.c_str(), (output ? flags | O_NOFOLLOW : flags) | O_NONBLOCK, 0666);
  // O_NOFOLLOW makes open fail with ELOOP when the name itself is a link. No file was opened to
  // inspect, so the kind is passed on by hand for the refusal's wording.
  if (fd < 0 && output && errno == ELOOP) RefuseOutput(name_, S_IFLNK);
  // Opening a FIFO for writing only, without blocking, gives ENXIO while nobody reads from it.
  if (fd < 0 && output && errno == ENXIO) RefuseOutput(name_, S_IFIFO);
  if (fd < 0) fail(errno);
  return takeOpened(fd, lockOperation, output);
}

off_t OpenedFile::openFileHeld(int held, int lockOperation) {
  requireFitName();
  // The system's link to a descriptor opens the very file it holds; a descriptor shares its
  // offset with every copy of it, which readers at work at once cannot.
  const std::string link = "/proc/self/fd/" + std::to_string(held);
  const int fd = CurrentFileSystem().open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) fail(errno);
  return takeOpened(fd, lockOperation, false);
}

off_t OpenedFile::takeOpened(int fd, int lockOperation, bool output) {
  FileSystem& fs = CurrentFileSystem();
  // Others may read what a line file holds open, nobody may write it.
  if (lockOperation != 0 && fs.flock(fd, lockOperation | LOCK_NB) != 0) {
    const int err = errno;
    const std::string holder = err == EWOULDBLOCK ? LockHolderOf(fd) : std::string();
    fs.close(fd);
    if (!holder.empty()) {
      throw FileAccessError::Detailed(code::kHeldByAnother, shownName() + " is held by " + holder);
    }
    fail(err);
  }
  struct stat st {};
  if (fs.fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    fs.close(fd);
    fail(err);
  }
  if (output && !S_ISREG(st.st_mode)) {
    fs.close(fd);
    RefuseOutput(name_, st.st_mode);
  }
  regularFile_ = S_ISREG(st.st_mode);
  fileMode_ = st.st_mode;
  // A pipe is read without blocking, so that a wait on it can end on a stop.
  if (!regularFile_ && fs.fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    const int err = errno;
    fs.close(fd);
    fail(err);
  }
  fd_ = fd;
  return st.st_size;
}

void OpenedFile::takeMade(int fd) {
  regularFile_ = true;
  fileMode_ = S_IFREG;
  fd_ = fd;
}

// On Linux a close interrupted by a signal has freed the descriptor all the same, and the data
// reached the kernel before it: EINTR reports no loss, and closing again could close another
// thread's newly opened file.
int OpenedFile::closeFile() {
  const int result = CurrentFileSystem().close(fd_);
  const int err = errno;
  fd_ = -1;
  return result != 0 && err != EINTR ? err : 0;
}

// Anything but a link is answered from lstat alone. A link counts only if its target is no folder
// and can be opened for reading, so a dangling link gives false; O_NONBLOCK keeps a link to a FIFO
// from waiting for a writer.
bool FileExists(const std::string& fileName) {
  if (fileName.empty()) return false;
  FileSystem& fs = CurrentFileSystem();
  struct stat st {};
  if (fs.lstat(fileName.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return !S_ISDIR(st.st_mode);
  if (fs.stat(fileName.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  const int fd = fs.open(fileName.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  fs.close(fd);
  return true;
}

// A folder is not singled out: it gives the size stat reports for it, not -1.
int64_t EntrySize(const std::string& fileName) {
  struct stat st {};
  if (fileName.empty() || CurrentFileSystem().stat(fileName.c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

}  // namespace logsifter::records
