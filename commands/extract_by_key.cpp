#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_set>
#include <vector>

#include "main/form.h"
#include "records/block_arena.h"
#include "records/durable.h"
#include "records/file_access_error.h"
#include "records/key_file_writer.h"
#include "records/record_rules.h"
#include "records/text_index.h"

namespace logsifter {

namespace {

// Key files written in one read of the input are bounded by the open-file limit and by the
// memory their buffers may take together: at most 16384 files of 4 to 16 KiB each, 256 MiB in
// all. Small buffers keep the pages a batch touches few; a key's lines take few writes still.
constexpr size_t kBatchMemory = size_t(256) << 20;
constexpr size_t kMaxBatchKeys = 16384;
constexpr size_t kReservedFiles = 32;
constexpr size_t kMinBlockSize = 4 * 1024;
constexpr size_t kMaxBlockSize = 16 * 1024;

size_t BatchCapacity() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const size_t openable = limit.rlim_cur > kReservedFiles + 1 ? limit.rlim_cur - kReservedFiles : 1;
  return std::min(openable, kMaxBatchKeys);
}

// One entry of the list as a batch works it: skipped when its file exists, written otherwise.
struct BatchEntry {
  std::string key;
  std::unique_ptr<records::KeyFileWriter> writer;  // null when skipped
  int32_t written = 0;
};

struct Batch {
  // The key files' buffers, released after the writers.
  std::unique_ptr<records::BlockArena> buffers;
  std::vector<BatchEntry> entries;
  // A failure met while planning the entry after the last one, shown when its turn comes.
  std::exception_ptr failure;
};

}  // namespace

// Extract by key: for every entry of the list shown, write the lines with that ID key into a file
// of their own, skipping entries whose file exists. One read of the input serves a whole batch of
// missing keys; the user sees each key worked in list order.
void TForm1::btnExtClick() {
  RunState& s = state_;
  const std::string input = OpenDialog1.fileName();
  s.SrcText.name(input);
  s.LineText = input;
  s.DstName = records::KeyFilePrefix(input);
  s.SrcSize = GetSizeOfFile(input);
  int32_t EntryIndex = 0;
  const int32_t entryCount = lbExtFiles.count();

  auto showEntry = [&](int32_t index) {
    lbExtFiles.select(index);
    lbExtFiles.repaint();
    edtExtFile.setText(lbExtFiles.item(index));
    edtExtFile.repaint();
  };

  auto planBatch = [&] {
    Batch batch;
    const size_t capacity = BatchCapacity();
    const size_t remaining = size_t(entryCount - EntryIndex);
    const size_t planned = std::min(capacity, remaining);
    const size_t blockSize = std::clamp(kBatchMemory / planned, kMinBlockSize, kMaxBlockSize);
    batch.buffers = std::make_unique<records::BlockArena>(planned, blockSize);
    std::unordered_set<std::string> names;
    size_t writers = 0;
    for (int32_t index = EntryIndex; index < entryCount; ++index) {
      BatchEntry entry{lbExtFiles.item(index), nullptr, 0};
      const std::string fileName = records::KeyFileName(s.DstName, entry.key);
      const bool exists = !names.insert(fileName).second || records::FileExists(fileName);
      if (!exists) {
        if (writers == capacity) break;
        try {
          records::RefuseIfLeavesFolder(entry.key);
          entry.writer =
              std::make_unique<records::KeyFileWriter>(fileName, batch.buffers->block(writers));
        } catch (const records::FileAccessError&) {
          // Keys before this one are written first; the failure ends the command at its turn.
          if (writers == 0) {
            batch.failure = std::current_exception();
            batch.entries.push_back(std::move(entry));
          }
          break;
        }
        ++writers;
      }
      batch.entries.push_back(std::move(entry));
    }
    return batch;
  };

  auto routeLines = [&](Batch& batch) {
    // Each line goes to its key's file by one exact lookup of its ID key.
    records::TextIndex keys;
    std::vector<BatchEntry*> routes;
    for (BatchEntry& entry : batch.entries) {
      if (entry.writer && keys.insert(entry.key).second) routes.push_back(&entry);
    }
    if (routes.empty()) return;
    s.LineCount = 0;
    s.OutCount = 0;
    s.ByteCount = 0;
    s.StartTime = environment_.now();
    std::string scratch;
    while (!s.SrcText.atEnd()) {
      const std::string_view line = s.SrcText.readLine();
      AddOne(s.LineCount);
      s.ByteCount += int64_t(s.SrcText.lineLength()) + 2;
      if (const int64_t route = keys.find(records::RecordKey(line, scratch)); route >= 0) {
        BatchEntry& entry = *routes[size_t(route)];
        entry.writer->writeLine(line);
        AddOne(entry.written);
        AddOne(s.OutCount);
      }
      if (s.LineCount % ProgressStep == 0) ShowProgress();
    }
  };

  auto finishBatch = [&](Batch& batch) {
    // Every key file of the batch is complete before the first takes its name: a failure while
    // writing leaves none of them behind.
    const records::KeyFileWriter* anyWriter = nullptr;
    for (BatchEntry& entry : batch.entries) {
      if (!entry.writer) continue;
      entry.writer->finish();
      anyWriter = entry.writer.get();
    }
    // One sync for the whole batch: every key file reaches the disk before any takes its name.
    if (anyWriter) records::SyncFileSystemOf(anyWriter->fileName());
    const int64_t bytesRead = s.ByteCount;
    for (BatchEntry& entry : batch.entries) {
      showEntry(EntryIndex);
      if (batch.failure && &entry == &batch.entries.back()) std::rethrow_exception(batch.failure);
      if (entry.writer) {
        entry.writer->commit();
        Memo1.appendLine("Extrating .... " +
                         std::string(records::NameWithoutPath(entry.writer->fileName())));
        Memo1.repaint();
        s.OutCount = entry.written;
        s.ByteCount = bytesRead;
        ShowProgress();
      } else {
        s.ByteCount = 0;
      }
      ++EntryIndex;
    }
    if (anyWriter) records::SyncFolderOf(anyWriter->fileName());
  };

  if (entryCount == 0) {
    s.SrcText.openRead();
    showEntry(0);  // fails: the list is empty
  }
  while (EntryIndex < entryCount) {
    s.SrcText.openRead();
    Batch batch = planBatch();
    routeLines(batch);
    finishBatch(batch);
  }
  s.LineText = " ( " + std::string(records::NameWithoutPath(input)) + " )";
  boxes_.showMessage("No. Save Files : " + std::to_string(EntryIndex) + s.LineText);
  s.SrcText.close();
}

}  // namespace logsifter
