#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/input.h"
#include "engine/output_locks.h"
#include "engine/read_driver.h"
#include "engine/taken_logs.h"
#include "engine/what_is_new.h"
#include "records/bytes/content_hash.h"
#include "records/lists/list_writer.h"
#include "records/lists/work_list.h"
#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/reading/decompression.h"
#include "records/reading/line_reader.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/system/opened_file.h"
#include "records/writing/durable.h"
#include "records/writing/output_journal.h"
#include "records/writing/output_set.h"

namespace logsifter::engine {

namespace {

std::string DateListEntry(const std::string& outputName, int32_t runCount, const Context& context) {
  return std::string(records::NameWithoutPath(outputName)) + "," + std::to_string(runCount) + "," +
         TimeText(context.now(), context.settings);
}

// The journal of the split of `log`, beside its date list.
std::string SplitJournalOf(const std::string& log) {
  return records::JournalNameOf(records::DateListName(log));
}

// The files a split of `log` makes or appends to, by their names without folder: its Null file and
// its date files. What its journal names must be one of them, or one of the files it replaces.
records::OutputJournal::BelongsToRun FilesOfSplit(const std::string& log) {
  return [logName = std::string(records::NameWithoutPath(log))](std::string_view name) {
    return records::IsSplitOutputName(name, logName);
  };
}

// The files a split of `log` replaces whole: its Null file, its date list and the record of the
// logs taken in.
std::vector<std::string> FilesReplacedBySplit(const std::string& log) {
  const std::string dateList = records::DateListName(log);
  return {records::NullFileName(log), dateList, records::TakenLogsNameOf(dateList)};
}

// Undoes a split of `log` that ended before its time, under the split's lock: its journal, then
// the former date list and record that a completed split left behind.
void UndoUnderLock(const Input& log) {
  const std::vector<std::string> replaced = FilesReplacedBySplit(log.namedAs);
  const auto belongs = FilesOfSplit(log.namedAs);
  // A date file is replaced too where a continued split removes the one it left empty.
  records::OutputJournal::RollBack(
      SplitJournalOf(log.namedAs), belongs, [&](std::string_view name) {
        return belongs(name) ||
               std::any_of(replaced.begin(), replaced.end(), [&](const auto& file) {
                 return records::NameWithoutPath(file) == name;
               });
      });
  for (const std::string& file : replaced) records::OutputJournal::DropFormer(file);
}

[[noreturn]] void RefuseDateListName(std::string_view date) {
  throw records::FileAccessError(
      records::code::kNameRefused,
      "The record date \"" + std::string(date) + "\" would name the date list: refused");
}

}  // namespace

namespace {

// A date file's log is named by the date file's name up to the "_" before its date.
Input LogOfDateFile(const Input& file) {
  const std::string prefix = records::KeyFilePrefix(file.namedAs);
  return prefix.empty() ? file : Input(file.file, prefix.substr(0, prefix.size() - 1));
}

}  // namespace

namespace {

// An interrupted split is undone under the whole lock first, by whichever run comes first.
HeldOutputs HoldSharedOnceUndone(const Input& dateFile) {
  UndoInterruptedSplit(dateFile);
  return LockSplitOutputs(LogOfDateFile(dateFile), true);
}

}  // namespace

HeldSplitOfDateFile::HeldSplitOfDateFile(const Input& dateFile)
    : held_(HoldSharedOnceUndone(dateFile)) {}

void UndoInterruptedSplit(const Input& file) {
  const Input log = LogOfDateFile(file);
  const bool stood = records::FileExists(file.file);
  try {
    const HeldOutputs onePerLog = LockSplitOutputs(log);
    UndoUnderLock(log);
  } catch (const records::FileAccessError& failure) {
    // A split of this log is at work: it is not interrupted.
    if (failure.code() != records::code::kHeldByAnother) throw;
  }
  // The file given was made by the split undone: it went with it, and the command cannot go on.
  if (stood && !records::FileExists(file.file)) {
    const std::string logName(records::NameWithoutPath(log.namedAs));
    throw records::FileAccessError::Detailed(
        records::code::kFileNotFound,
        std::string(records::NameWithoutPath(file.file)) + " was made by a split of " + logName +
            " that ended before its time, and went with its undo: split " + logName + " again");
  }
}

AlreadySplit::AlreadySplit(const std::string& text) : std::runtime_error(text) {}

namespace {

using records::ContentHash;

// True when a date list's entry ("name,count,time", the name holding any character) names the
// file `file`.
bool NamesFile(std::string_view entry, const std::string& file) {
  return records::DateFileOfEntry(entry) == records::NameWithoutPath(file);
}

// A date list's entry ("name,count,time") with one line fewer counted; empty when none is left.
std::string WithOneLineLess(std::string_view entry) {
  const size_t time = entry.rfind(',');
  const size_t count = time == std::string_view::npos ? time : entry.rfind(',', time - 1);
  int64_t lines = 0;
  if (count == std::string_view::npos ||
      std::from_chars(entry.data() + count + 1, entry.data() + time, lines).ec != std::errc())
    return std::string(entry);
  if (lines <= 1) return {};
  return std::string(entry.substr(0, count + 1)) + std::to_string(lines - 1) +
         std::string(entry.substr(time));
}

// A last line taken without its break is taken back out of its date file where no more than
// this follows it (lines of another log under the name split before it): what follows is held
// in memory and in the journal while it moves back.
constexpr size_t kTornLineFollowedWithin = size_t(16) << 20;

// The bytes a last line taken without its break was copied as into its date file: the line, a
// CR that a writer had written of its break left out, then CR LF.
std::string CopyOfTornLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line) + "\r\n";
}

// The start of a line, `tornBytes`, before the rest read as `line`: a CR among its bytes ends no
// line, and is left out as a reading of the whole would have.
std::string WholeLine(std::string_view tornBytes, std::string_view line) {
  std::string whole;
  std::copy_if(tornBytes.begin(), tornBytes.end(), std::back_inserter(whole),
               [](char c) { return c != '\r'; });
  return whole.append(line);
}

// Split by date: copy each run of lines that share a record date into that date's file, then
// save the list of the files made. A log that grew since its split continues it: only what is
// new is read, a last line taken without its break is taken back out of its date file and split
// again whole, and the date list keeps the entries it had.
class DateSplitting {
 public:
  // `hash` outlives the read: the thread reading ahead hashes what it reads.
  DateSplitting(ContentHash& hash, const Input& input, const Context& context,
                const TakenLogs& taken, const ToTake& toTake, bool listBefore)
      : rotatedAway_(toTake.rotatedAway),
        hash_(hash),
        taken_(taken),
        earlier_(toTake.continues),
        tornLine_(toTake.tornLine),
        tornBytes_(toTake.tornLineRead ? toTake.tornLine : std::string()),
        listBefore_(listBefore),
        input_(input),
        context_(context),
        dateList_(records::DateListName(input.namedAs)),
        collation_(context.settings.collationLocale),
        outputs_(OpenOutputCapacity(context.budget), records::LineWriter::kOutputBlockSize,
                 SplitJournalOf(input.namedAs)),
        start_(toTake.start) {}

  // The date list is the index of every date file of the log's name, whichever log under the
  // name made them: its entries are kept, those of another log's split too, and the Null file
  // holds the lines taken in before, which new ones follow.
  void begin(ReadDriver&) {
    runFile_ = records::NullFileName(input_.namedAs);
    if (listBefore_) {
      const TakenBack takenBack = takeBackTornLine();
      const ListContents list = LoadList(dateList_);
      headerBefore_ = list.header;
      keepEntries(list.entries, takenBack);
    }
    runOutput_ = &outputs_.continueOrAppend(runFile_);
  }

  void line(ReadDriver& source, std::string_view line) {
    // A log rotated away mid-line never gets the rest of its last line: it is no record.
    if (rotatedAway_ && source.lineUnended()) [[unlikely]]
      return void(++leftOut_);
    if (!tornBytes_.empty()) [[unlikely]]
      return wholeLine(source, WholeLine(std::exchange(tornBytes_, {}), line));
    const std::string_view date = records::RecordDate(line, context_.layout, scratch_);
    if (!records::SameBytes(date, runDate_)) beginRun(source, date);
    source.copyLineTo(*runOutput_);
    AddOne(runLines_);
  }

  void progress(const LinesRead& read) {
    context_.events->progress({.lines = read.lines, .bytes = read.bytes, .outputs = runs_.count()});
  }

  // The date files take their names, then the date list and the record of the logs taken in are
  // replaced; the journal of the run is dropped only after all three are durable, so that a run
  // killed at any point is undone whole or recorded whole.
  SplitResult finish(ReadDriver& source, const LinesRead& read) {
    endRun();
    outputs_.publish();
    TakenLog taken = TakenIn(source.inputFacts(), hash_, start_, read.lines, earlier_,
                             std::string(records::NameWithoutPath(input_.namedAs)));
    // The unfinished line left out of a rotated log stays out of its extent, where it can be: the
    // log may yet be written to its end, and that read again whole.
    if (leftOut_ > 0) taken = WithoutItsUnendedLine(source.inputFacts(), std::move(taken));
    // The header counts every line taken in under the name, a line taken back once.
    const int64_t listed = headerBefore_ + read.lines - (tornLine_.empty() ? 0 : 1) - leftOut_;
    outputs_.replace(dateList_, [&] { runs_.save(dateList_, int32_t(listed)); });
    // The logs taken in before are those of the date files the date list names: without the
    // list, the record of them is stale.
    outputs_.replace(taken_.name(), [&] { taken_.save(taken, listBefore_, {}, earlier_); });
    outputs_.complete();
    result_.lines = read.lines - leftOut_;
    result_.listEntries = runs_.count();
    if (rotatedAway_) result_.predecessor = {input_.file, result_.lines, leftOut_ > 0};
    if (earlier_) {
      result_.continued = SplitResult::Continued{earlier_->when(), taken.end - earlier_->end};
    }
    return result_;
  }

  // After a failure of the disk, what was written stays, for the next run or Open to undo;
  // after any other, the date files are as they were before the run.
  void failed(ReadFailure why) {
    why == ReadFailure::kOther ? outputs_.publishQuietly() : outputs_.rollBack();
  }

 private:
  // The date file a last line taken without its break was copied into, and whether it went with
  // the copy.
  struct TakenBack {
    std::string file;
    bool emptied = false;
  };

  // The entries of the date list before, of a file taken back emptied left out, and the line
  // taken back no longer counted in the last entry of its file: it is counted again when read.
  void keepEntries(const std::vector<std::string>& entries, const TakenBack& takenBack) {
    const bool anyTakenBack = !takenBack.file.empty();
    const auto last = std::find_if(entries.rbegin(), entries.rend(), [&](const std::string& entry) {
      return anyTakenBack && NamesFile(entry, takenBack.file);
    });
    const size_t lastOfFile = last == entries.rend() ? entries.size() : entries.rend() - last - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& entry = entries[i];
      if (anyTakenBack && NamesFile(entry, takenBack.file)) {
        if (takenBack.emptied) continue;
        if (i == lastOfFile) {
          if (const std::string fewer = WithOneLineLess(entry); !fewer.empty()) runs_.add(fewer);
          continue;
        }
      }
      runs_.add(entry);
    }
  }

  // A last line taken without its break (a writer was mid-line) is read again now, whole: its
  // copy goes out of its date file first, the lines split after it into that file (another log's
  // under the name) moved back over it. A date file
  // made for that copy alone goes with it: one split of the whole log would not have made it.
  TakenBack takeBackTornLine() {
    if (tornLine_.empty()) return {};
    const std::string copy = CopyOfTornLine(tornLine_);
    const std::string line = copy.substr(0, copy.size() - 2);
    std::string scratch;
    const std::string file =
        records::DateFileName(input_.namedAs, records::RecordDate(line, context_.layout, scratch));
    if (!outputs_.takeBack(file, copy, kTornLineFollowedWithin)) {
      throw records::FileAccessError::Detailed(
          records::code::kInvalidData,
          "the last line taken from " + std::string(records::NameWithoutPath(input_.file)) +
              " without its line break is no longer among the last " +
              std::to_string(kTornLineFollowedWithin >> 20) + " MiB of " +
              std::string(records::NameWithoutPath(file)) + ": nothing was split");
    }
    if (file == records::NullFileName(input_.namedAs) || records::EntrySize(file) != 0)
      return {file, false};
    outputs_.removeEmptied(file);
    return {file, true};
  }

  // The first line of a log read on from the middle of a line taken before without its break.
  void wholeLine(const ReadDriver& source, const std::string& line) {
    const std::string_view date = records::RecordDate(line, context_.layout, scratch_);
    if (!records::SameBytes(date, runDate_)) beginRun(source, date);
    runOutput_->writeLine(line);
    AddOne(runLines_);
  }

  // A new record date: the run before ends, and the date's file continues or begins.
  void beginRun(const ReadDriver& source, std::string_view date) {
    endRun();
    runDate_ = date;
    RefuseIfUnfitForName(
        runDate_, [&] { return "the record date at line " + std::to_string(source.lineNumber()); });
    runFile_ = records::DateFileName(input_.namedAs, runDate_);
    if (runFile_ == dateList_) RefuseDateListName(runDate_);
    // Keep the output open: a returning date continues the same file.
    runOutput_ = &outputs_.continueOrAppend(runFile_);
    context_.events->outputBegun(runFile_);
    runLines_ = 0;
  }

  // A run ends: its entry in the date list, its lines counted to its file. A continued split
  // lists no empty run of the Null file: the earlier list has one.
  void endRun() {
    if (listBefore_ && runLines_ == 0 && result_.files.empty()) return;
    runs_.add(DateListEntry(runFile_, runLines_, context_));
    const auto [at, added] = fileIndex_.try_emplace(runFile_, result_.files.size());
    if (added) result_.files.push_back({runFile_, 0});
    result_.files[at->second].lines += runLines_;
  }

  const bool rotatedAway_;
  int32_t leftOut_ = 0;
  ContentHash& hash_;
  const TakenLogs& taken_;
  const TakenLog* const earlier_;
  const std::string tornLine_;
  std::string tornBytes_;
  const bool listBefore_;
  int64_t headerBefore_ = 0;
  const Input& input_;
  const Context& context_;
  const std::string dateList_;
  records::ListCollation collation_;
  records::WorkList runs_{collation_};
  records::OutputSet outputs_;
  const int64_t start_;
  std::string runDate_ = "Null";
  std::string runFile_;
  records::LineWriter* runOutput_ = nullptr;
  int32_t runLines_ = 0;
  std::string scratch_;
  SplitResult result_{dateList_, 0, 0, {}, std::nullopt, std::nullopt};
  std::unordered_map<std::string, size_t> fileIndex_;
};

// A log whose name holds a byte that ends a line of a list (CR, LF, 0x1A) would leave a date list
// that reads back as other entries, naming no file: refused before anything is touched.
void RefuseNameNoListLineHolds(const Input& input) {
  const std::string_view name = records::NameWithoutPath(input.namedAs);
  const size_t at = name.find_first_of(std::string_view("\r\n\x1A", 3));
  if (at == std::string_view::npos) return;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", unsigned(static_cast<unsigned char>(name[at])));
  throw records::FileAccessError::Detailed(
      records::code::kNameRefused, "the name of the log holds the byte " + std::string(byte) +
                                       " at character " + std::to_string(at + 1) +
                                       ", which no line of its date list can hold: refused");
}

// A stopped run leaves the date files as they were before it; a failed or killed one keeps what it
// wrote until the next run (or Open) of the log undoes it, unless the log itself was found corrupt.
// Everything happens under the split's lock, the undo of an interrupted split first.
SplitResult SplitIntoDateFiles(const Input& input, const Context& context, bool again,
                               bool rotatedAway = false) {
  RefuseNameNoListLineHolds(input);
  ContentHash hash;
  ReadDriver source(input, context);
  const HeldOutputs onePerLog = LockSplitOutputs(input);
  UndoUnderLock(input);
  const TakenLogs taken(RecordOfSplit(input.namedAs));
  const std::string dateList = records::DateListName(input.namedAs);
  const bool listBefore = records::OutputExists(dateList);
  const ToTake toTake =
      ToTakeInSplit(input, source.inputBeforeRead(), hash, taken, listBefore, again, rotatedAway);
  using Why = ToTake::Why;
  if (toTake.why == Why::kNothingNew || toTake.why == Why::kUnrecorded ||
      toTake.why == Why::kTakenUnderFormerName)
    throw AlreadySplit(toTake.said);
  DateSplitting split(hash, input, context, taken, toTake, listBefore);
  const SplitResult result = source.read(split);
  context.events->listSaved(dateList);
  return result;
}

// The predecessor of `input`, told under the split's lock once an interrupted split is undone;
// the lock goes before the split of it takes it.
std::optional<std::string> PredecessorUnderLock(const Input& input) {
  const HeldOutputs onePerLog = LockSplitOutputs(input);
  UndoUnderLock(input);
  return RotatedPredecessorOf(input);
}

// A log that is none of those taken in under its name follows one that rotation moved away: that
// one's tail, what it gained since its split, is taken first, its own extent telling where.
std::optional<SplitResult> TakeRotatedTail(const Input& input, const Context& context) {
  const std::optional<std::string> predecessor = PredecessorUnderLock(input);
  if (!predecessor) return std::nullopt;
  try {
    return SplitIntoDateFiles({*predecessor, input.namedAs}, context, false, true);
  } catch (const AlreadySplit&) {
    // Taken whole before its rotation: nothing to take.
    return std::nullopt;
  } catch (const records::FileAccessError& failure) {
    if (!RotatedOnMeanwhile(failure, *predecessor)) throw;
    // Found under its next name by the next split.
    return std::nullopt;
  }
}

}  // namespace

SplitResult SplitByDate(const Input& input, const Context& context, bool again) {
  return WithinMemory("splitting by date", [&] {
    const std::optional<SplitResult> before =
        again ? std::nullopt : TakeRotatedTail(input, context);
    try {
      SplitResult result = SplitIntoDateFiles(input, context, again);
      if (before) result.predecessor = before->predecessor;
      return result;
    } catch (const AlreadySplit&) {
      // Nothing new in the log at the name, but the rotated one's tail was taken: that is the
      // split done, and said.
      if (before) return *before;
      throw;
    }
  });
}

}  // namespace logsifter::engine
