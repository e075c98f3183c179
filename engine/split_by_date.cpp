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
#include "engine/read_driver.h"
#include "engine/taken_logs.h"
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

// What a split of `input` continues: the newest split of it, when the log grew since.
struct Continued {
  const TakenLog* earlier = nullptr;  // none: the log is split whole
  Relation relation = Relation::kOther;
  // Of a log read up to where the split before ended (a pipe, a compressed file): the bytes of a
  // last line taken then without its break, which the line read next goes on from.
  std::string tornBytes;
};

// True when a date list's entry ("name,count,time", the name holding any character) names the
// file `file`.
bool NamesFile(std::string_view entry, const std::string& file) {
  return records::DateFileOfEntry(entry) == records::NameWithoutPath(file);
}

// The date list of `log` stands without a record of the logs split into it (removed, emptied or
// another version's): a split may take a log in a second time.
std::string UnrecordedText(const std::string& log) {
  return "its date list " + std::string(records::NameWithoutPath(records::DateListName(log))) +
         " stands without a record of the logs split into it, and this one may be among them";
}

// "no new lines since its split on WHEN (N lines)"; without the count where it is not known
// (below 0).
std::string NoNewLinesText(const std::string& when, int64_t lines) {
  return "no new lines since its split on " + when +
         (lines < 0 ? std::string()
                    : " (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)"));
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
                const TakenLogs& taken, Continued continued, int64_t start, bool listBefore,
                bool rotatedAway)
      : rotatedAway_(rotatedAway),
        hash_(hash),
        taken_(taken),
        earlier_(continued.earlier),
        tornBytes_(std::move(continued.tornBytes)),
        listBefore_(listBefore),
        input_(input),
        context_(context),
        dateList_(records::DateListName(input.namedAs)),
        collation_(context.settings.collationLocale),
        outputs_(OpenOutputCapacity(context.budget), records::LineWriter::kOutputBlockSize,
                 SplitJournalOf(input.namedAs)),
        start_(start) {}

  // The date list is the index of every date file of the log's name, whichever log under the
  // name made them: its entries are kept, those of another log's split too, and the Null file
  // holds the lines taken in before, which new ones follow.
  void begin(ReadDriver& source) {
    runFile_ = records::NullFileName(input_.namedAs);
    if (listBefore_) {
      const TakenBack takenBack = earlier_ ? takeBackTornLine(source.input()) : TakenBack{};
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
    TakenLog taken = TakenIn(source.input(), hash_, start_, read.lines, earlier_,
                             std::string(records::NameWithoutPath(input_.namedAs)));
    // The unfinished line left out of a rotated log stays out of its extent, where it can be: the
    // log may yet be written to its end, and that read again whole.
    if (leftOut_ > 0) taken = WithoutItsUnendedLine(source.input(), std::move(taken));
    // The header counts every line taken in under the name, a line taken back once.
    const int64_t listed =
        headerBefore_ + read.lines - (earlier_ && earlier_->torn > 0 ? 1 : 0) - leftOut_;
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
  // copy goes out of its date file first, where it must still be the last bytes. A date file
  // made for that copy alone goes with it: one split of the whole log would not have made it.
  TakenBack takeBackTornLine(records::LineReader& log) {
    if (earlier_->torn == 0) return {};
    const std::string torn =
        tornBytes_.empty() ? log.bytesAt(start_, size_t(earlier_->torn)) : tornBytes_;
    const std::string copy = CopyOfTornLine(torn);
    const std::string line = copy.substr(0, copy.size() - 2);
    std::string scratch;
    const std::string file =
        records::DateFileName(input_.namedAs, records::RecordDate(line, context_.layout, scratch));
    if (!outputs_.takeBackEnd(file, copy)) {
      throw records::FileAccessError::Detailed(
          records::code::kInvalidData,
          "the last line taken from " + std::string(records::NameWithoutPath(input_.file)) +
              " without its line break no longer ends " +
              std::string(records::NameWithoutPath(file)) +
              ": nothing was split; --again splits the log whole again");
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

// True when `head`, a log's first bytes (kIdentityEdge of them, or all it has), are those of the
// log `taken` took in.
bool BeginsAs(std::string_view head, const TakenLog& taken) {
  const size_t first = size_t(std::min(taken.end, int64_t(records::kIdentityEdge)));
  return head.size() >= first && records::ContentHashOf(head.substr(0, first)) == taken.head;
}

// A plain file whose first bytes are those of a log taken in under its name, but which is not that
// log as it was (a byte changed inside the extent taken in), is refused as a stream would be: it
// is not another log, and splitting it whole would take its lines a second time.
void RefuseChangedInside(const Input& input, records::LineReader& log,
                         const std::vector<const TakenLog*>& under) {
  const std::string head = log.bytesAt(0, records::kIdentityEdge);
  for (const TakenLog* taken : under) {
    if (!BeginsAs(head, *taken)) continue;
    throw records::FileAccessError::Detailed(
        records::code::kInvalidData,
        std::string(records::NameWithoutPath(input.file)) + " begins as " + taken->name +
            " split on " + taken->when() +
            " but is not the log taken in then: nothing was split; --again splits it whole");
  }
}

// The split before of a plain file `log`, compared where it stands: among the splits `under` its
// name, newest first, the first whose log it is. A log rotated away and given later under the
// name of the log that followed it is known by its own extent, not by the newest.
const TakenLog* TakenBeforeOf(records::LineReader& log, const std::vector<const TakenLog*>& under) {
  // The first bytes read once, told against each extent's before its tail is read.
  const std::string head = log.bytesAt(0, records::kIdentityEdge);
  for (const TakenLog* earlier : under) {
    if (BeginsAs(head, *earlier) && RelationOf(log, *earlier) != Relation::kOther) return earlier;
  }
  return nullptr;
}

// Reads on in a log that cannot be compared where it stands (a pipe, a compressed file) when its
// first bytes are those of `earlier`: its bytes up to where that split ended are read, hashed and
// compared before anything is written. The same bytes and more: continued from there; the same
// and no more: refused as split; bytes that differ after the same first ones: refused, naming the
// log taken in. Any other log is split whole.
Continued ContinuedStream(const Input& input, records::LineReader& log, ContentHash& hash,
                          const std::vector<const TakenLog*>& under) {
  // Its first bytes are looked at once (a pipe's cannot be looked at again) and told against each
  // split under its name, newest first.
  const int64_t edge = int64_t(records::kIdentityEdge);
  int64_t wanted = 0;
  for (const TakenLog* taken : under) wanted = std::max(wanted, std::min(taken->end, edge));
  const std::optional<std::string> head = log.peekText(size_t(wanted));
  const auto itsOwn = std::find_if(under.begin(), under.end(), [&](const TakenLog* taken) {
    return head && BeginsAs(*head, *taken);
  });
  if (itsOwn == under.end()) {
    ReadOn(log, hash, nullptr, false);
    return {};
  }
  const TakenLog& earlier = **itsOwn;
  ReadOn(log, hash, &earlier, false);
  ContentHash extent;
  extent.restart(0, true);
  const int64_t passed = log.passOver(
      earlier.end, [&](std::string_view bytes) { extent.add(bytes.data(), bytes.size()); });
  const std::string name(records::NameWithoutPath(input.file));
  const bool wholeKnown = earlier.start == 0 && earlier.whole != 0;
  if (passed < earlier.end || extent.tail() != earlier.tail ||
      (wholeKnown && extent.whole() != earlier.whole)) {
    throw records::FileAccessError::Detailed(
        records::code::kInvalidData,
        name + " begins as " + earlier.name + " split on " + earlier.when() + " but " +
            (passed < earlier.end ? "ends at byte " + std::to_string(passed) + " of the " +
                                        std::to_string(earlier.end) + " taken in then"
                                  : "is not the log taken in then") +
            ": nothing was split; --again splits it whole");
  }
  if (log.atEnd()) {
    throw AlreadySplit(NoNewLinesText(earlier.when(), earlier.lines));
  }
  const std::string last = extent.tailInOrder();
  return {&earlier, Relation::kGrown, last.substr(last.size() - size_t(earlier.torn))};
}

// How `log` relates to what its date list's record says was taken in: a log split before and
// unchanged is refused unless split `again`; one that grew is continued; any other split whole.
// Sets the log to be read from where the split goes on, every byte read hashed in `hash`.
Continued ContinuedSplit(const Input& input, records::LineReader& log, ContentHash& hash,
                         const TakenLogs& taken, bool listBefore, bool again) {
  // Without the date list the date files are gone or not this log's: nothing is taken twice.
  const std::vector<const TakenLog*> under =
      listBefore ? taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs)))
                 : std::vector<const TakenLog*>{};
  if (listBefore && under.empty() && !again) {
    const auto identity =
        FirstFormIdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
    const auto when = identity ? taken.firstFormWhen(*identity) : std::nullopt;
    if (when) throw AlreadySplit(NoNewLinesText(*when, -1));
    // The date files stand, but nothing tells what was split into them: this log, perhaps.
    throw AlreadySplit(UnrecordedText(input.namedAs));
  }
  if (under.empty() || again) {
    ReadOn(log, hash, nullptr, true);
    return {};
  }
  if (!log.isPlainRegularFile()) return ContinuedStream(input, log, hash, under);
  const TakenLog* earlier = TakenBeforeOf(log, under);
  if (!earlier) {
    RefuseChangedInside(input, log, under);
    ReadOn(log, hash, nullptr, true);
    return {};
  }
  const Relation relation = RelationOf(log, *earlier);
  if (relation == Relation::kSame) {
    throw AlreadySplit(NoNewLinesText(earlier->when(), earlier->lines));
  }
  if (relation == Relation::kGrown) {
    ReadOn(log, hash, earlier, true);
    return {earlier, relation, {}};
  }
  ReadOn(log, hash, nullptr, true);
  return {nullptr, relation, {}};
}

// The name a log had before rotation gave it one of its own: app.csv.1, app.csv-20270103 (to the
// second, app.csv-20270103124500) and app.csv-2027-01-03 are app.csv's. Empty for any other name.
std::string NameBeforeRotation(std::string_view name) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t digits = name.size();
  while (digits > 0 && digit(name[digits - 1])) --digits;
  const size_t count = name.size() - digits;
  if (count > 0 && digits > 1 && name[digits - 1] == '.')
    return std::string(name.substr(0, digits - 1));
  if (count >= 8 && count <= 14 && digits > 1 && name[digits - 1] == '-')
    return std::string(name.substr(0, digits - 1));
  // -YYYY-MM-DD
  constexpr std::string_view kDate = "-dddd-dd-dd";
  if (name.size() > kDate.size()) {
    const std::string_view end = name.substr(name.size() - kDate.size());
    bool date = true;
    for (size_t i = 0; i < kDate.size(); ++i)
      date = date && (kDate[i] == 'd' ? digit(end[i]) : end[i] == '-');
    if (date) return std::string(name.substr(0, name.size() - kDate.size()));
  }
  return {};
}

// A rotated copy split under its own name for the first time, whose content begins with a log
// taken in under the name it had before rotation, would take that log's lines a second time: it
// is refused, saying how to take what it gained. A pipe's name is the one given for it.
void RefuseRotatedCopyOfAnother(const Input& input, records::LineReader& log, const TakenLogs& own,
                                bool listBefore) {
  const std::string_view name = records::NameWithoutPath(input.namedAs);
  if (listBefore && !own.takenUnder(std::string(name)).empty()) return;
  if (!S_ISREG(log.fileMode())) return;
  const std::string before = NameBeforeRotation(name);
  if (before.empty()) return;
  const std::string beforePath =
      input.namedAs.substr(0, input.namedAs.size() - name.size()) + before;
  if (!records::FileExists(records::DateListName(beforePath))) return;
  const TakenLogs theirs(RecordOfSplit(beforePath));
  const std::vector<const TakenLog*> under = theirs.takenUnder(before);
  const TakenLog* held = nullptr;
  if (log.isPlainRegularFile()) {
    held = TakenBeforeOf(log, under);
  } else if (const std::optional<std::string> head = log.peekText(records::kIdentityEdge)) {
    // A compressed file, looked at again where the split reads it.
    const auto begun = std::find_if(under.begin(), under.end(),
                                    [&](const TakenLog* taken) { return BeginsAs(*head, *taken); });
    if (begun != under.end()) held = *begun;
  }
  if (held) {
    throw AlreadySplit(std::string(records::NameWithoutPath(input.file)) + " holds " + before +
                       " as split on " + held->when() + ": split it as --name " + before);
  }
}

// What stands at `file`: whether a regular file, a plain one, and its extent among `under` (none
// where it is no plain file, or none of them). A pipe is never opened here: its writer would take
// this opening for its reader's.
struct LogStanding {
  bool regular = false;
  bool plain = false;
  const TakenLog* extent = nullptr;
};
LogStanding LookAtLog(const std::string& file, const std::vector<const TakenLog*>& under) {
  struct stat st {};
  if (records::CurrentFileSystem().stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  records::LineReader log;
  log.name(file);
  log.openRead();
  LogStanding standing{.regular = true, .plain = log.isPlainRegularFile()};
  if (standing.plain) standing.extent = TakenBeforeOf(log, under);
  log.close();
  return standing;
}

// True when `earlier`, the extent `input` continues, is that of the log at its name: `input` is
// that log, or nothing plain stands at the name to tell otherwise.
bool IsExtentOfLogAtName(const Input& input, const TakenLog* earlier, const TakenLogs& taken) {
  if (input.file == input.namedAs) return true;
  const LogStanding atName = LookAtLog(
      input.namedAs, taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs))));
  return !atName.regular || atName.extent == earlier;
}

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
  if (!again) RefuseRotatedCopyOfAnother(input, source.input(), taken, listBefore);
  Continued continued = ContinuedSplit(input, source.input(), hash, taken, listBefore, again);
  const int64_t start = continued.earlier ? continued.earlier->end - continued.earlier->torn : 0;
  // A log that continues an extent other than that of the log now at its name is one rotated
  // away, however it is given.
  const bool predecessor =
      rotatedAway || (continued.earlier && !IsExtentOfLogAtName(input, continued.earlier, taken));
  DateSplitting split(hash, input, context, taken, std::move(continued), start, listBefore,
                      predecessor);
  const SplitResult result = source.read(split);
  context.events->listSaved(dateList);
  return result;
}

}  // namespace

std::optional<EarlierSplit> EarlierSplitOf(const Input& input) {
  const std::string dateList = records::DateListName(input.namedAs);
  if (!records::FileExists(dateList)) return std::nullopt;
  const TakenLogs taken(RecordOfSplit(input.namedAs));
  if (!taken.newest(std::string(records::NameWithoutPath(input.namedAs)))) {
    const auto identity =
        FirstFormIdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
    const auto when = identity ? taken.firstFormWhen(*identity) : std::nullopt;
    if (!when) return EarlierSplit{false, {}, -1, 0, true};
    return EarlierSplit{false, *when, -1, 0};
  }
  records::LineReader log;
  log.name(input.file);
  log.openRead();
  const TakenLog* earlier =
      log.isPlainRegularFile()
          ? TakenBeforeOf(log,
                          taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs))))
          : nullptr;
  if (!earlier) {
    log.close();
    return std::nullopt;
  }
  const Relation relation = RelationOf(log, *earlier);
  const int64_t size = relation == Relation::kOther ? 0 : log.fileSize();
  log.close();
  if (relation == Relation::kOther) return std::nullopt;
  return EarlierSplit{relation == Relation::kGrown, earlier->when(), earlier->lines,
                      size - earlier->end};
}

bool IsAnotherLogUnderItsName(const Input& input) {
  if (!records::FileExists(records::DateListName(input.namedAs))) return false;
  const TakenLogs taken(RecordOfSplit(input.namedAs));
  const std::vector<const TakenLog*> under =
      taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs)));
  if (under.empty()) return false;
  const LogStanding standing = LookAtLog(input.file, under);
  return standing.plain && !standing.extent;
}

std::string SplitBeforeText(const Input& input, const EarlierSplit& earlier) {
  return std::string(records::NameWithoutPath(input.file)) + ": " +
         (earlier.unrecorded ? UnrecordedText(input.namedAs)
                             : NoNewLinesText(earlier.when, earlier.lines));
}

namespace {

// The files beside `log` that rotation moved a log of its name to: app.csv.1, app.csv-20270103,
// app.csv.1.gz (told by the plain name a compressed one is read as), in the order of their names.
std::vector<std::string> RotatedBeside(const Input& log) {
  const std::string_view name = records::NameWithoutPath(log.namedAs);
  const std::string folder = log.namedAs.substr(0, log.namedAs.size() - name.size());
  std::vector<std::string> rotated;
  std::error_code unreadable;
  for (const auto& entry : std::filesystem::directory_iterator(
           folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder),
           unreadable)) {
    const std::string entryName = entry.path().filename().string();
    const std::string file = folder + entryName;
    if (file == log.file || !entry.is_regular_file(unreadable)) continue;
    // Told by its name first: a compressed one's is read only when it would be one of them.
    std::string_view plain = entryName;
    for (const std::string_view suffix : {".gz", ".zst"}) {
      if (plain.ends_with(suffix)) plain.remove_suffix(suffix.size());
    }
    if (NameBeforeRotation(plain) != name) continue;
    if (plain.size() == entryName.size() ||
        records::NameWithoutPath(records::PlainLogName(file)) == plain)
      rotated.push_back(file);
  }
  std::sort(rotated.begin(), rotated.end());
  return rotated;
}

// True when `failure` is that of a rotated `file` that is gone from its name: rotation moved it on
// (app.csv.1 to app.csv.2) between its being found and being opened.
bool RotatedOnMeanwhile(const records::FileAccessError& failure, const std::string& file) {
  return failure.code() == records::code::kFileNotFound && !records::FileExists(file);
}

// True when a line break follows the end of `earlier` in the plain file `log` (within a MiB): a
// line left unfinished at that end alone is nothing to take yet.
bool EndsALineAfter(records::LineReader& log, const TakenLog& earlier) {
  const int64_t after = std::min<int64_t>(log.fileSize() - earlier.end, 1 << 20);
  return after > 0 && log.bytesAt(earlier.end, size_t(after)).find('\n') != std::string::npos;
}

// True when `file` begins as the log newest taken in under the name: the one rotation moved away
// before the log now under the name began.
bool BeginsAsNewest(const std::string& file, const TakenLog& newest) {
  records::LineReader log;
  log.name(file);
  log.openRead();
  const std::optional<std::string> head = log.peekText(records::kIdentityEdge);
  log.close();
  return head && BeginsAs(*head, newest);
}

// The file that rotation moved a log of the name away to, with lines not yet taken: the log before
// `input`, when `input` is another log under the name (a compressed one told by its first bytes),
// or any plain one that grew since its split (its writer went on before it reopened the name).
// Told under the split's lock, once a split that ended before its time is undone; the lock goes
// before the split takes it.
std::optional<std::string> RotatedPredecessorOf(const Input& input) {
  const HeldOutputs onePerLog = LockSplitOutputs(input);
  UndoUnderLock(input);
  if (!records::FileExists(records::DateListName(input.namedAs))) return std::nullopt;
  const TakenLogs taken(RecordOfSplit(input.namedAs));
  const std::vector<const TakenLog*> under =
      taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs)));
  if (under.empty()) return std::nullopt;
  // The log at the name, and the one given where it is another file, each looked at once.
  const LogStanding atName = LookAtLog(input.namedAs, under);
  const LogStanding given = input.file == input.namedAs ? atName : LookAtLog(input.file, under);
  const TakenLog* const current = atName.extent;
  const bool another = given.plain && !given.extent;
  for (const std::string& file : RotatedBeside(input)) {
    try {
      records::LineReader log;
      log.name(file);
      log.openRead();
      const bool plain = log.isPlainRegularFile();
      bool hasNewLines = false;
      if (plain) {
        const TakenLog* earlier = TakenBeforeOf(log, under);
        hasNewLines = earlier && earlier != current &&
                      RelationOf(log, *earlier) == Relation::kGrown &&
                      EndsALineAfter(log, *earlier);
      }
      log.close();
      if (hasNewLines || (another && !plain && BeginsAsNewest(file, *under.front()))) return file;
    } catch (const records::FileAccessError& failure) {
      if (!RotatedOnMeanwhile(failure, file)) throw;
    }
  }
  return std::nullopt;
}

// A log that is none of those taken in under its name follows one that rotation moved away: that
// one's tail, what it gained since its split, is taken first, its own extent telling where.
std::optional<SplitResult> TakeRotatedTail(const Input& input, const Context& context) {
  const std::optional<std::string> predecessor = RotatedPredecessorOf(input);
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
