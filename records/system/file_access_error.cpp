/*
 * Turns a failed call's errno, or the refusal of an output, into one exception type that carries a
 * code, a short message and a longer detail. OfSystemError takes the errno through CodeForErrno
 * for the code, FileAccessMessage for the message and SystemErrorText for the detail. RefuseOutput
 * works the other way round: its code is fixed, and the errno is picked from the mode of what
 * stands at the name.
 */
#include "records/system/file_access_error.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "records/names/paths.h"
#include "records/system/file_system.h"

namespace logsifter::records {

FileAccessError::FileAccessError(int code) : FileAccessError(code, FileAccessMessage(code)) {}

FileAccessError::FileAccessError(int code, const std::string& message, std::string detail,
                                 int systemError)
    : std::runtime_error(message),
      code_(code),
      detail_(std::move(detail)),
      systemError_(systemError) {}

FileAccessError FileAccessError::Detailed(int code, std::string detail) {
  return FileAccessError(code, FileAccessMessage(code), std::move(detail));
}

// `err` comes by value, so the calls made here may overwrite errno without changing what is
// reported.
FileAccessError FileAccessError::OfSystemError(int err, const std::string& path, int64_t at) {
  const int code = CodeForErrno(err, path);
  // With an error code passed in, absolute() reports a failure instead of throwing; the path then
  // goes into the detail as given.
  std::error_code unknown;
  const std::filesystem::path full = std::filesystem::absolute(path, unknown);
  std::string detail = (unknown ? path : full.string()) + ": " + SystemErrorText(err);
  // Byte 0 is a real position and is written; only a negative `at` leaves it out.
  if (at >= 0) detail += " at byte " + std::to_string(at);
  struct statvfs space {};
  // A quota that is used up (EDQUOT) shares the disk-full code but gets no figure, as free space
  // would not explain it. Ten available blocks of 4096 bytes read as 40960.
  if (err == ENOSPC && statvfs(FolderOf(path).c_str(), &space) == 0)
    detail +=
        ", " + std::to_string(uint64_t(space.f_bavail) * space.f_frsize) + " bytes free there";
  return FileAccessError(code, FileAccessMessage(code), std::move(detail), err);
}

std::string FileAccessMessage(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

std::string AbsentIndexMessage(int index) {
  return "List index out of bounds (" + std::to_string(index) + ")";
}

namespace {

// Any failure of stat counts as no folder, and a link that leads to a folder counts as one.
bool FolderExists(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct stat st {};
  return CurrentFileSystem().stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int CodeForErrno(int err, const std::string& path) {
  switch (err) {
    case ENOENT:
      // For a missing "/out/a.txt" the code is 2 if "/out" is a folder and 3 if it is not.
      return FolderExists(path) ? code::kFileNotFound : code::kInvalidName;
    case ENOTDIR:
    case ENAMETOOLONG:
      return code::kInvalidName;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return code::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return code::kTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
      return code::kDiskFull;
    case EWOULDBLOCK:
      return code::kHeldByAnother;
    case EINVAL:
      return code::kNameRefused;
    // A device that fails, and the other errors whose numbers the table gives a meaning of its
    // own, are device errors: never "File access denied." for a disk that cannot be read.
    case EIO:
    // On Linux these are 3, 4, 100, 101 and 106: passed through as they are, ESRCH would read
    // "Invalid filename".
    case ESRCH:
    case EINTR:
    case ENETDOWN:
    case ENETUNREACH:
    case EISCONN:
      return code::kDeviceError;
    default:
      // An errno without a case becomes the code itself: ELOOP, 40 on Linux, reads "I/O error 40".
      return err;
  }
}

std::string SystemErrorText(int err) {
  return std::strerror(err);
}

std::string RefusalText(const std::string& path, unsigned mode, unsigned links,
                        std::string_view verb) {
  const std::string refused = "Refused to " + std::string(verb) + " \"" + path + "\": ";
  // Folders often have several links too, so the count matters only for a regular file.
  if (S_ISREG(mode) && links > 1) {
    return refused + "the file has " + std::to_string(links) +
           " links, and another may lead out of its folder";
  }
  return refused + "it is " + FileKindText(mode) + ", not a file";
}

const char* FileKindText(unsigned mode) {
  // A link shows here only if the mode came from lstat, since stat reports what the link leads to.
  return S_ISLNK(mode)                    ? "a symbolic link"
         : S_ISFIFO(mode)                 ? "a FIFO"
         : S_ISSOCK(mode)                 ? "a socket"
         : S_ISDIR(mode)                  ? "a folder"
         : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                          : "something of another program's";
}

int RefusalErrno(unsigned mode) {
  return S_ISDIR(mode) ? EISDIR : S_ISLNK(mode) ? ELOOP : EACCES;
}

void RefuseOutput(const std::string& path, unsigned mode, unsigned links) {
  throw FileAccessError(code::kAccessDenied, FileAccessMessage(code::kAccessDenied),
                        RefusalText(path, mode, links), RefusalErrno(mode));
}

}  // namespace logsifter::records
