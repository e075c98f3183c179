#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace logsifter::records {

// The one error that every failed file operation raises: a numeric code in the system's own
// numbering (2 no such file, 3 invalid name or no such folder, 5 access denied, 13 corrupt
// compressed data, 32 held by another, 112 disk full, 1117 a device error, 103..105 misuse of a
// line file), the message the window shows, and what happened in words and where, for those who
// can read more than the code's text (the batch program).
class FileAccessError : public std::runtime_error {
 public:
  explicit FileAccessError(int code);
  FileAccessError(int code, const std::string& message, std::string detail = {},
                  int systemError = 0);
  // The code's own text as the message, with the detail beside it.
  static FileAccessError Detailed(int code, std::string detail);
  // A call on `path` failed with the errno `err`: its code, the errno kept, and as its detail the
  // file's full name, the system's text, the byte reached in it (`at`, where known) and, for a
  // full disk, the space left there.
  static FileAccessError OfSystemError(int err, const std::string& path, int64_t at = -1);
  int code() const { return code_; }
  const std::string& detail() const { return detail_; }
  // The errno behind the failure, for a message that quotes the system's text; 0 when none.
  int systemError() const { return systemError_; }

 private:
  int code_;
  std::string detail_;
  int systemError_;
};

// A list read at an absent index, or a list header that is not a number.
class ListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "List index out of bounds (N)": a list read where it has no entry, the window's lists and an
// empty key list alike.
std::string AbsentIndexMessage(int index);

// The words for a code: seven codes have their own, every other one reads "I/O error N".
std::string FileAccessMessage(int code);

// Maps an errno of a failed call on `path` to the system's code.
int CodeForErrno(int err, const std::string& path);

// The operating system's own text for an errno, for messages that quote it.
std::string SystemErrorText(int err);

// The file-access error with which an output's name holding anything but a regular file (or a
// regular file of several links, where a run must not write through it) is refused: "File access
// denied", with the refusal in words as its detail.
[[noreturn]] void RefuseOutput(const std::string& path, unsigned mode, unsigned links = 1);
std::string RefusalText(const std::string& path, unsigned mode, unsigned links = 1,
                        std::string_view verb = "write");
// What stands at a name that is no regular file, in words: "a FIFO", "a folder".
const char* FileKindText(unsigned mode);
// The system's errno for such a refusal, for messages that quote the system's text.
int RefusalErrno(unsigned mode);

namespace code {
inline constexpr int kFileNotFound = 2;
inline constexpr int kInvalidName = 3;
inline constexpr int kInvalidData = 13;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kHeldByAnother = 32;
inline constexpr int kDiskFull = 112;
inline constexpr int kNameRefused = 123;
inline constexpr int kDeviceError = 1117;
inline constexpr int kNotOpen = 103;
inline constexpr int kNotOpenForReading = 104;
inline constexpr int kNotOpenForWriting = 105;
}  // namespace code

}  // namespace logsifter::records
