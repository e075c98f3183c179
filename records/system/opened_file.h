#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace logsifter::records {

// A file opened under a name: its descriptor and its lock owned and closed with it, and a buffer
// of one block. A block source and a line writer each hold one.
class OpenedFile {
 public:
  explicit OpenedFile(size_t blockSize);
  // Buffers in `buffer`, which must outlive the file.
  explicit OpenedFile(std::span<char> buffer);
  // Closes the file quietly; a reader or writer closes what it holds first.
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  const std::string& fileName() const { return name_; }
  // The name a failure gives: the output's, for a file written under the output's temporary name.
  const std::string& shownName() const { return outputName_.empty() ? name_ : outputName_; }
  bool isOpen() const { return fd_ >= 0; }
  // The kind of file opened, as stat's mode gives it.
  unsigned fileMode() const { return fileMode_; }

  // The descriptor while open (-1 after), whether it is a regular file, and the block's size.
  int descriptor() const { return fd_; }
  bool regular() const { return regularFile_; }
  size_t blockSize() const { return blockSize_; }

  // Takes the name; a name the platform cannot hold fails with code 3, and so does every later
  // opening under it.
  void takeName(std::string fileName);
  // Opens the named file and returns its size. An output is never opened through a link and must
  // be a regular file; an input that is no regular file is read without blocking.
  off_t openFile(int flags, int lockOperation);
  // Opens for reading the file that `held` stands for, anew, with an offset of its own: the same
  // file whatever stands at the name now.
  off_t openFileHeld(int held, int lockOperation);
  // The same checks and lock for a file opened otherwise.
  off_t takeOpened(int fd, int lockOperation, bool output);
  // A file this process has just made new (O_CREAT | O_EXCL, no link followed) and locked: an
  // empty regular file, with nothing to look at.
  void takeMade(int fd);
  // Fails with code 3 when the name was refused.
  void requireFitName() const;
  // Closes the file; the errno of a failed close, else 0.
  int closeFile();
  [[noreturn]] void fail(int err) const;
  char* buffer();
  // Buffers in `buffer` from now on, of the same size.
  void replaceBuffer(char* buffer) { buffer_ = buffer; }

 private:
  const size_t blockSize_;
  int fd_ = -1;
  bool regularFile_ = true;
  unsigned fileMode_ = 0;
  std::string name_;
  // The output whose temporary this file is, when it is one.
  std::string outputName_;
  bool nameRefused_ = false;
  std::unique_ptr<char[]> ownBuffer_;
  char* buffer_ = nullptr;
};

// True when `fileName` denotes an existing file that is not a folder.
bool FileExists(const std::string& fileName);

// The size of the file a name stands for, a link followed, without opening it; -1 when there is
// none.
int64_t EntrySize(const std::string& fileName);

}  // namespace logsifter::records
