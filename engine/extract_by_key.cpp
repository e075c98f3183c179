#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/input.h"
#include "engine/output_locks.h"
#include "engine/read_driver.h"
#include "engine/taken_logs.h"
#include "engine/what_is_new.h"
#include "records/bytes/content_hash.h"
#include "records/lists/text_index.h"
#include "records/memory/block_arena.h"
#include "records/names/output_names.h"
#include "records/system/file_access_error.h"
#include "records/writing/durable.h"
#include "records/writing/output_set.h"
#include "records/writing/publisher.h"
#include "records/writing/write_behind.h"

namespace logsifter::engine {

namespace {

// Key files written in one read of the input are bounded by the open-file limit and by the
// memory their buffers may take together: at most 16384 files of 4 to 16 KiB each. Small buffers
// keep the pages a batch touches few; a key's lines take few writes still.
constexpr size_t kMaxBatchKeys = 16384;
constexpr size_t kReservedFiles = 32;
constexpr size_t kMinBlockSize = 4 * 1024;
constexpr size_t kMaxBlockSize = 16 * 1024;
// Full buffers are written on a second thread while the input is read; these go round meanwhile.
constexpr size_t kSpareBuffers = 256;

size_t BatchCapacity(const Budget& budget) {
  const size_t openable =
      budget.openFiles > kReservedFiles + 1 ? budget.openFiles - kReservedFiles : 1;
  return std::min(openable, kMaxBatchKeys);
}

// One entry of the list as a batch works it: skipped when its file exists, written otherwise.
struct BatchEntry {
  std::string key;
  std::unique_ptr<records::StagedFile> writer;  // null when skipped
  int32_t written = 0;
};

struct Batch {
  // Writes the key files' full buffers while the input is read; ends after the writers.
  std::unique_ptr<records::WriteBehind> writeBehind;
  std::vector<BatchEntry> entries;
  // A failure met while planning the entry after the last one, raised when its turn comes.
  std::exception_ptr failure;
  // The figures of the batch's read, shown with each of its keys.
  LinesRead read;

  std::vector<records::StagedFile*> writers() const {
    std::vector<records::StagedFile*> files;
    for (const BatchEntry& entry : entries) {
      if (entry.writer) files.push_back(entry.writer.get());
    }
    return files;
  }
};

// A batch whose key files are written and closed, made durable together and given their names in
// list order on a thread of its own, while the next batch is read: the disk's work overlaps the
// reading. Naming stops at the first failure.
class BatchNaming {
 public:
  explicit BatchNaming(Batch batch)
      : batch_(std::move(batch)), thread_(&BatchNaming::nameFiles, this) {}
  ~BatchNaming() {
    if (thread_.joinable()) thread_.join();
  }
  BatchNaming(const BatchNaming&) = delete;
  BatchNaming& operator=(const BatchNaming&) = delete;

  // Once the naming has ended: the batch, how many of its key files took their names, and what
  // ended it early (after them all: the folder's sync).
  const Batch& batch() {
    if (thread_.joinable()) thread_.join();
    return batch_;
  }
  size_t named() const { return named_; }
  bool synced() const { return synced_; }
  const std::exception_ptr& failure() const { return failure_; }

 private:
  void nameFiles() {
    try {
      // Every key file reaches the disk before any takes its name.
      const std::vector<records::StagedFile*> writers = batch_.writers();
      records::StagedFile::SyncTogether(writers);
      synced_ = true;
      for (records::StagedFile* writer : writers) {
        writer->publish();
        ++named_;
      }
      if (!writers.empty()) records::SyncFolderOf(writers.back()->fileName());
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  Batch batch_;
  size_t named_ = 0;
  bool synced_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

// One read of the input for a batch: each line goes to its key's file by one exact lookup of its
// ID key.
class BatchRouting {
 public:
  BatchRouting(Batch& batch, const Context& context) : context_(context) {
    for (BatchEntry& entry : batch.entries) {
      if (entry.writer && keys_.insert(entry.key).second) routes_.push_back(&entry);
    }
  }
  bool empty() const { return routes_.empty(); }

  void begin(ReadDriver&) {}

  void line(ReadDriver& source, std::string_view line) {
    // A line a writer has not finished goes to no key file: the next run over the grown file
    // appends it whole.
    if (source.lineUnended()) [[unlikely]]
      return;
    const std::string_view key = records::RecordKey(line, context_.layout, scratch_);
    if (const int64_t route = keys_.find(key); route >= 0) {
      BatchEntry& entry = *routes_[size_t(route)];
      entry.writer->writeLine(line);
      AddOne(entry.written);
      AddOne(linesWritten_);
    }
  }

  void progress(const LinesRead& read) {
    context_.events->progress({.lines = read.lines, .bytes = read.bytes, .outputs = linesWritten_});
  }

  LinesRead finish(ReadDriver&, const LinesRead& read) { return read; }

 private:
  const Context& context_;
  records::TextIndex keys_;
  std::vector<BatchEntry*> routes_;
  int32_t linesWritten_ = 0;
  std::string scratch_;
};

// The journal of the key files an Extract of `dateFile` appends to, beside the date file.
std::string AppendJournalOf(const std::string& dateFile) {
  return records::JournalNameOf(dateFile);
}

// The keys among `keys` whose files stand under `prefix`.
std::vector<std::string> StandingKeys(const std::string& prefix,
                                      const std::vector<std::string>& keys) {
  std::vector<std::string> standing;
  for (const std::string& key : keys) {
    if (!records::UnfitForName(key) && records::OutputExists(records::KeyFileName(prefix, key)))
      standing.push_back(key);
  }
  return standing;
}

// The lines a date file gained since its key files were made, each appended to its key's file;
// journaled, so that a stop, a failure or a kill leaves every key file as it was.
class NewLinesAppending {
 public:
  // The extent taken in, as `extentTaken` tells it at the end, goes into `record` with the keys
  // `made`.
  using ExtentTaken = std::function<TakenLog(records::FileFacts dateFile, int32_t lines)>;
  NewLinesAppending(const std::vector<std::string>& keys, const Input& input,
                    const std::string& prefix, const Context& context, TakenLogs& record,
                    const std::vector<std::string>& made, ExtentTaken extentTaken)
      : prefix_(prefix),
        context_(context),
        record_(record),
        made_(made),
        extentTaken_(std::move(extentTaken)),
        outputs_(OpenOutputCapacity(context.budget), records::LineWriter::kOutputBlockSize,
                 AppendJournalOf(input.namedAs)) {
    for (const std::string& key : keys) keys_.insert(key);
    appended_.assign(keys_.size(), 0);
  }

  void begin(ReadDriver&) {}

  void line(ReadDriver& source, std::string_view line) {
    if (source.lineUnended()) [[unlikely]]
      return;
    const std::string_view key = records::RecordKey(line, context_.layout, scratch_);
    const int64_t found = keys_.find(key);
    if (found < 0) return;
    source.copyLineTo(outputs_.continueOrAppend(records::KeyFileName(prefix_, key)));
    ++appended_[size_t(found)];
  }

  void progress(const LinesRead& read) {
    context_.events->progress({.lines = read.lines, .bytes = read.bytes, .outputs = std::nullopt});
  }

  // The key files and the record of what they were made from change together.
  TakenLog finish(ReadDriver& source, const LinesRead& read) {
    outputs_.publish();
    const TakenLog extent = extentTaken_(source.inputFacts(), read.lines);
    outputs_.replace(record_.name(), [&] { record_.save(extent, false, made_); });
    outputs_.complete();
    // The key files that got lines, in the order of their keys.
    for (size_t key = 0; key < appended_.size(); ++key) {
      if (appended_[key] > 0)
        context_.events->keyFileAppended(
            records::KeyFileName(prefix_, std::string(keys_.text(uint32_t(key)))), appended_[key]);
    }
    return extent;
  }
  void failed(ReadFailure) { outputs_.rollBack(); }

 private:
  const std::string& prefix_;
  const Context& context_;
  TakenLogs& record_;
  const std::vector<std::string>& made_;
  const ExtentTaken extentTaken_;
  records::TextIndex keys_;
  // The lines appended to each key's file, by the key's index.
  std::vector<int32_t> appended_;
  records::OutputSet outputs_;
  std::string scratch_;
};

// An Extract of `dateFile` killed while it appended or replaced its record: the key files and
// the record as they were before it. Under the lock of its key outputs.
void UndoInterruptedAppend(const Input& dateFile) {
  const std::string record(records::NameWithoutPath(RecordOfExtract(dateFile.namedAs)));
  const std::string prefix(records::NameWithoutPath(records::KeyFilePrefix(dateFile.namedAs)));
  records::OutputJournal::RollBack(
      AppendJournalOf(dateFile.namedAs),
      [&](std::string_view name) { return !prefix.empty() && name.starts_with(prefix); },
      [&](std::string_view name) { return name == record; });
  records::OutputJournal::DropFormer(RecordOfExtract(dateFile.namedAs));
}

// Walks the list in batches of missing keys, one read of the input for each.
class Extraction {
 public:
  Extraction(const Input& input, const std::vector<std::string>& keys, const Context& context,
             bool again)
      : input_(input),
        keys_(keys),
        context_(context),
        again_(again),
        events_(*context.events),
        prefix_(records::KeyFilePrefix(input.namedAs)) {}

  int32_t run() {
    // The list is walked from its first entry, which an empty list does not have.
    if (keys_.empty()) throw records::ListError(records::AbsentIndexMessage(0));
    // Two Key index or Extract runs of one file would make the same outputs: the second fails with
    // code 32 before it makes anything; the input stays open to readers.
    const HeldOutputs onePerFile = LockKeyOutputs(input_);
    // No split of the date file's log appends to it while its key files are made from it.
    const HeldSplitOfDateFile itsLog(input_);
    UndoInterruptedAppend(input_);
    source_.emplace(input_, context_);
    takeStock();
    // The batch before is named while the next is read; its keys are reported, in list order, once
    // it is named, and before anything that ends the next batch early is raised.
    std::unique_ptr<BatchNaming> naming;
    while (planned_ < keys_.size()) {
      Batch batch;
      try {
        batch = planBatch();
        recordBatch(batch);
        routeLines(batch);
        closeFiles(batch);
      } catch (...) {
        if (naming) reportKeys(*naming);
        throw;
      }
      if (naming) reportKeys(*naming);
      // A failure met while planning ends the command at its turn: nothing after it is planned.
      const bool endsEarly = batch.failure != nullptr;
      naming = std::make_unique<BatchNaming>(std::move(batch));
      if (endsEarly) break;
    }
    if (naming) reportKeys(*naming);
    source_->close();
    return entryIndex_;
  }

 private:
  // What the key files made before of the date file are to it now. Grown since: its new lines
  // are appended to them first. Changed otherwise: they are older than it, and made anew only
  // when asked `again`; else they stand as they are, and the record of them with them.
  void takeStock() {
    records::LineReader& file = source_->inputBeforeRead();
    // A file is compared only where it stands.
    if (!file.source().isPlainRegularFile()) return;
    record_.emplace(RecordOfExtract(input_.namedAs));
    const std::string name(records::NameWithoutPath(input_.namedAs));
    const ToTake toTake = ToTakeInExtract(file, counted_, *record_, name);
    using Why = ToTake::Why;
    if (toTake.why == Why::kNothingNew) {
      madeBefore(record_->keys());
      extent_ = *toTake.continues;
      return;
    }
    if (toTake.why == Why::kGrown) return appendNewLines(toTake, name);
    if (toTake.why == Why::kAnother) {
      if (!again_) {
        record_.reset();
        return;
      }
      for (const std::string& key : record_->keys())
        records::UndoChange(records::KeyFileName(prefix_, key), -1);
    }
    extent_ = ExtentAsItStands(records::FileFacts(file.source()), name);
  }

  // The lines after `earlier`'s extent go to the key files made from it that still stand.
  void appendNewLines(const ToTake& toTake, const std::string& name) {
    madeBefore(record_->keys());
    const std::vector<std::string> standing = StandingKeys(prefix_, made_);
    NewLinesAppending appending(standing, input_, prefix_, context_, *record_, made_,
                                [&](records::FileFacts dateFile, int32_t lines) {
                                  return TakenIn(dateFile, counted_, toTake.start, lines,
                                                 toTake.continues, name);
                                });
    extent_ = source_->read(appending, {.header = false,
                                        .outputsAtStart = std::nullopt,
                                        .progressAtEnd = true,
                                        .readsAgain = true});
  }

  // The keys of a batch are in the record before their files are made: a key file is never made
  // from the date file without the record saying from what extent.
  void recordBatch(const Batch& batch) {
    if (!record_) return;
    const size_t before = made_.size();
    for (const BatchEntry& entry : batch.entries) {
      if (entry.writer && recorded_.insert(entry.key).second) made_.push_back(entry.key);
    }
    if (made_.size() != before) record_->save(extent_, false, made_);
  }

  void madeBefore(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      if (recorded_.insert(key).second) made_.push_back(key);
    }
  }

  Batch planBatch() {
    Batch batch;
    const size_t capacity = BatchCapacity(context_.budget);
    const size_t planned = std::min(capacity, keys_.size() - planned_);
    const size_t blockSize =
        std::clamp(context_.budget.batchMemory / planned, kMinBlockSize, kMaxBlockSize);
    // The buffers of the batch before serve again: their pages are not cleared a second time.
    if (!buffers_ || planned > buffers_->blockCount() || blockSize != buffers_->blockSize()) {
      buffers_.reset();
      buffers_ = std::make_unique<records::BlockArena>(planned, blockSize);
    }
    batch.writeBehind = std::make_unique<records::WriteBehind>(kSpareBuffers, blockSize);
    // The files of the batch before may not stand under their names yet.
    const std::unordered_set<std::string> namesBefore = std::move(namesBefore_);
    std::unordered_set<std::string> names;
    size_t writers = 0;
    for (size_t index = planned_; index < keys_.size(); ++index) {
      BatchEntry entry{keys_[index], nullptr, 0};
      try {
        RefuseIfUnfitForName(entry.key,
                             [&] { return "the key of list entry " + std::to_string(index + 1); });
        const std::string fileName = records::KeyFileName(prefix_, entry.key);
        // Two entries naming one file: the second counts as existing.
        const bool exists = names.contains(fileName) || namesBefore.contains(fileName) ||
                            records::OutputExists(fileName);
        if (!exists) {
          if (writers == capacity) break;
          entry.writer = std::make_unique<records::StagedFile>(fileName, buffers_->block(writers),
                                                               records::StagedFile::NameChecked{});
          entry.writer->lines().writeBehind(*batch.writeBehind);
          ++writers;
        }
        names.insert(fileName);
      } catch (const records::FileAccessError&) {
        // Keys before this one are written first; the failure ends the command at its turn.
        if (writers == 0) {
          batch.failure = std::current_exception();
          batch.entries.push_back(std::move(entry));
        }
        break;
      }
      batch.entries.push_back(std::move(entry));
    }
    planned_ += batch.entries.size();
    namesBefore_ = std::move(names);
    return batch;
  }

  void routeLines(Batch& batch) {
    BatchRouting routing(batch, context_);
    if (routing.empty()) return;
    // The outputs counter of a batch counts its lines written.
    batch.read = source_->read(
        routing,
        {.header = false, .outputsAtStart = 0, .progressAtEnd = false, .readsAgain = true});
  }

  // Every key file of the batch is complete before the first takes its name: a failure while
  // writing leaves none of them behind.
  void closeFiles(Batch& batch) {
    records::StagedFile::CloseTogether(batch.writers());
    batch.writeBehind.reset();
  }

  void reportKeys(BatchNaming& naming) {
    const Batch& batch = naming.batch();
    if (!naming.synced()) std::rethrow_exception(naming.failure());
    size_t writer = 0;
    for (const BatchEntry& entry : batch.entries) {
      events_.entryReached(entryIndex_, entry.key);
      if (batch.failure && &entry == &batch.entries.back()) std::rethrow_exception(batch.failure);
      if (entry.writer) {
        if (writer++ == naming.named()) std::rethrow_exception(naming.failure());
        events_.keyDone(
            entry.writer->fileName(),
            {.lines = batch.read.lines, .bytes = batch.read.bytes, .outputs = entry.written});
      } else {
        events_.keySkipped();
      }
      ++entryIndex_;
    }
    if (naming.failure()) std::rethrow_exception(naming.failure());
  }

  const Input& input_;
  const std::vector<std::string>& keys_;
  const Context& context_;
  const bool again_;
  Events& events_;
  const std::string prefix_;
  // Counts what a read of new lines takes in; it outlives the reads, which count on the thread
  // reading ahead.
  records::ContentHash counted_;
  std::optional<ReadDriver> source_;
  // The record of the key files made of the date file, its extent, and their keys; none where
  // older key files stand as they are.
  std::optional<TakenLogs> record_;
  TakenLog extent_;
  std::vector<std::string> made_;
  std::unordered_set<std::string> recorded_;
  // The entries planned into batches, and those reported.
  size_t planned_ = 0;
  int32_t entryIndex_ = 0;
  // The names of the key files of the batch planned last.
  std::unordered_set<std::string> namesBefore_;
  // The key files' buffers, kept from batch to batch.
  std::unique_ptr<records::BlockArena> buffers_;
};

}  // namespace

// Extract by key: for every entry of the list, write the lines with that ID key into a file of
// their own, skipping entries whose file exists. One read of the input serves a whole batch of
// missing keys; each key is reported in list order.
int32_t ExtractByKey(const Input& input, const std::vector<std::string>& keys,
                     const Context& context, bool again) {
  return WithinMemory("extracting by key",
                      [&] { return Extraction(input, keys, context, again).run(); });
}

int32_t OlderKeyFiles(const Input& dateFile) {
  const std::string name(records::NameWithoutPath(dateFile.namedAs));
  // The record as a killed Extract left it is read only once that Extract is undone.
  const HeldOutputs onePerFile = LockKeyOutputs(dateFile);
  UndoInterruptedAppend(dateFile);
  const TakenLogs record(RecordOfExtract(dateFile.namedAs));
  const TakenLog* earlier = record.newest(name);
  if (!earlier || record.keys().empty()) return 0;
  records::LineReader file;
  file.name(dateFile.file);
  file.openRead();
  const bool older =
      file.source().isPlainRegularFile() && RelationOf(file, *earlier) == Relation::kOther;
  file.close();
  if (!older) return 0;
  return int32_t(StandingKeys(records::KeyFilePrefix(dateFile.namedAs), record.keys()).size());
}

}  // namespace logsifter::engine
