#pragma once

#include <stdexcept>
#include <string>

namespace records {

// The one error that every failed file operation raises: a numeric code in the system's own
// numbering (2 no such file, 3 invalid name or no such folder, 5 access denied, 13 corrupt
// compressed data, 32 held by another, 112 disk full, 1117 a device error, 103..105 misuse of a
// line file), the message the window shows, and what happened in words and where, for those who
// can read more than the code's text (the batch program).
class FileAccessError : public std::runtime_error {
 public:
  explicit FileAccessError(int code);
  FileAccessError(int code, const std::string& message, std::string detail = {});
  // The code's own text as the message, with the detail beside it.
  static FileAccessError Detailed(int code, std::string detail);
  int code() const { return code_; }
  const std::string& detail() const { return detail_; }

 private:
  int code_;
  std::string detail_;
};

// A list read at an absent index, or a list header that is not a number.
class ListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "List index out of bounds (N)".
std::string AbsentIndexMessage(int index);

// The words for a code: seven codes have their own, every other one reads "I/O error N".
std::string FileAccessMessage(int code);

// Maps an errno of a failed call on `path` to the system's code.
int CodeForErrno(int err, const std::string& path);

// The operating system's own text for an errno, for messages that quote it.
std::string SystemErrorText(int err);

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

}  // namespace records
