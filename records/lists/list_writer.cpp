#include "records/lists/list_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "records/memory/huge_pages.h"
#include "records/names/output_names.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"

namespace logsifter::records {

namespace {

[[noreturn]] void FailCreate(const std::string& fileName, int err, std::string detail = {}) {
  const std::string fullPath = std::filesystem::absolute(fileName).lexically_normal().string();
  throw FileAccessError(CodeForErrno(err, fileName),
                        "Cannot create file \"" + fullPath + "\". " + SystemErrorText(err),
                        std::move(detail));
}

}  // namespace

// Saves the header line, then the texts numbered `listed` in that order.
void SaveList(const std::string& fileName, int32_t header, const TextIndex& texts,
              std::span<const uint32_t> listed) {
  const std::string headerLine = std::to_string(header) + "\r\n";
  std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> text;
  // Every text at most once, each with its CR LF.
  text.reserve(headerLine.size() + texts.allTexts().size() + 2 * listed.size());
  text += headerLine;
  // The texts lie in the order they were added, not in list order: where each lies, then its
  // bytes, are fetched a few entries ahead.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (i + 2 * kAhead < listed.size()) texts.prefetchPlace(listed[i + 2 * kAhead]);
    if (i + kAhead < listed.size()) texts.prefetchText(listed[i + kAhead]);
    text += texts.text(listed[i]);
    text += "\r\n";
  }
  WriteListFile(fileName, text);
}

void WriteListFile(const std::string& fileName, std::string_view text) {
  // Written whole under a temporary name and renamed into place: a list file that stands under
  // its name is complete, even after a crash.
  FileSystem& fs = CurrentFileSystem();
  struct stat st {};
  if (fs.lstat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    FailCreate(fileName, RefusalErrno(st.st_mode), RefusalText(fileName, st.st_mode));
  }
  const std::string temporary = TemporaryNameOf(fileName);
  int err = 0;
  const int fd = OpenTemporary(temporary, err);
  if (fd < 0 && err == EEXIST) FailCreate(fileName, EACCES, RefusalText(temporary, 0));
  if (fd < 0) FailCreate(fileName, err);
  auto fail = [&](int err) {
    fs.close(fd);
    fs.unlink(temporary.c_str());
    throw FileAccessError(CodeForErrno(err, fileName));
  };
  if (const int err = WriteWhole(fd, text); err != 0) fail(err);
  if (fs.fsync(fd) != 0) fail(errno);
  if (fs.close(fd) != 0) {
    fs.unlink(temporary.c_str());
    throw FileAccessError(CodeForErrno(errno, fileName));
  }
  if (fs.rename(temporary.c_str(), fileName.c_str()) != 0) {
    const int err = errno;
    fs.unlink(temporary.c_str());
    FailCreate(fileName, err);
  }
  SyncFolderOf(fileName);
}

}  // namespace logsifter::records
