#include "records/lists/list_writer.h"

#include <filesystem>
#include <optional>

#include "records/system/file_access_error.h"
#include "records/writing/durable.h"
#include "records/writing/publisher.h"

namespace logsifter::records {

namespace {

// A list that cannot be made under its name says so with its full path and the system's words.
[[noreturn]] void FailCreate(const std::string& fileName, const FileAccessError& failure) {
  const int err = failure.systemError();
  if (err == 0) throw failure;
  const std::string fullPath = std::filesystem::absolute(fileName).lexically_normal().string();
  throw FileAccessError(CodeForErrno(err, fileName),
                        "Cannot create file \"" + fullPath + "\". " + SystemErrorText(err),
                        failure.detail(), err);
}

}  // namespace

void WriteListFile(const std::string& fileName, std::string_view lineEnd,
                   const std::function<void(LineWriter& list)>& write) {
  std::optional<StagedFile> list;
  try {
    list.emplace(fileName, LineWriter::kDefaultBlockSize, lineEnd);
  } catch (const FileAccessError& failure) {
    FailCreate(fileName, failure);
  }
  write(list->lines());
  list->finishDurably();
  try {
    list->publish();
  } catch (const FileAccessError& failure) {
    FailCreate(fileName, failure);
  }
  SyncFolderOf(fileName);
}

void SaveList(const std::string& fileName, int32_t header, const TextIndex& texts,
              std::span<const uint32_t> listed) {
  WriteListFile(fileName, LineWriter::kCrLf, [&](LineWriter& list) {
    list.writeLine(std::to_string(header));
    // The texts lie in the order they were added, not in list order: where each lies, then its
    // bytes, are fetched a few entries ahead.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < listed.size(); ++i) {
      if (i + 2 * kAhead < listed.size()) texts.prefetchPlace(listed[i + 2 * kAhead]);
      if (i + kAhead < listed.size()) texts.prefetchText(listed[i + kAhead]);
      list.writeLine(texts.text(listed[i]));
    }
  });
}

}  // namespace logsifter::records
