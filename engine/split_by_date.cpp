#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "engine/input.h"
#include "engine/read_driver.h"
#include "records/bytes/byte_scan.h"
#include "records/lists/list_writer.h"
#include "records/lists/work_list.h"
#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"
#include "records/writing/output_journal.h"
#include "records/writing/output_set.h"

namespace logsifter::engine {

namespace {

// Outputs kept open at once: enough for logs whose dates interleave, well inside the open-file
// limit.
size_t OpenOutputCapacity(const Budget& budget) {
  return std::clamp<size_t>(budget.openFiles / 4, 1, 64);
}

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

// What tells a log from another of the same name: its size, modification time, and a hash of its
// first and last 64 KiB, as a line of the record of the logs taken in.
std::optional<std::string> IdentityOf(const std::string& file, const std::string& name) {
  records::FileSystem& fs = records::CurrentFileSystem();
  // A pipe is never opened here: its writer would take this opening for its reader's.
  struct stat named {};
  if (fs.stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
  const int fd = fs.open(file.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> identity;
  if (fs.fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    constexpr size_t kEdge = 64 * 1024;
    std::string first(kEdge, '\0'), last(kEdge, '\0');
    const ssize_t a = fs.pread(fd, first.data(), kEdge, 0);
    const off_t lastStart = st.st_size > off_t(kEdge) ? st.st_size - off_t(kEdge) : 0;
    const ssize_t b = fs.pread(fd, last.data(), kEdge, lastStart);
    if (a >= 0 && b >= 0) {
      first.resize(size_t(a));
      last.resize(size_t(b));
      const uint64_t hash = records::HashBytes(first) ^ (records::HashBytes(last) * 31);
      char text[96];
      std::snprintf(text, sizeof text, "%lld %lld.%09ld %016llx ",
                    static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                    st.st_mtim.tv_nsec, static_cast<unsigned long long>(hash));
      identity = text + name;
    }
  }
  fs.close(fd);
  return identity;
}

// The record of the logs taken in by splits into the date files of a log, beside its date list: a
// line each, the time of the split in seconds, then the log's identity.
class TakenLogs {
 public:
  // Read back from the folder under the split's lock, before anything is written: anything but a
  // regular file of one link at its name, a record too large or a line of another form refuses
  // the split, naming the record.
  explicit TakenLogs(const std::string& log)
      : name_(records::TakenLogsNameOf(records::DateListName(log))) {
    records::FileSystem& fs = records::CurrentFileSystem();
    const int fd = fs.open(name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0 && errno == ENOENT) return;
    if (fd < 0 && errno == ELOOP) records::RefuseOutput(name_, S_IFLNK);
    if (fd < 0) throw records::FileAccessError::OfSystemError(errno, name_);
    struct stat st {};
    std::string text;
    int err = fs.fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size <= kLargest) {
      text.resize(size_t(st.st_size));
      const ssize_t n = fs.pread(fd, text.data(), text.size(), 0);
      if (n < 0) err = errno;
      text.resize(n > 0 ? size_t(n) : 0);
    }
    fs.close(fd);
    if (err != 0) throw records::FileAccessError::OfSystemError(err, name_);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
      records::RefuseOutput(name_, st.st_mode, st.st_nlink);
    if (st.st_size > kLargest || !parse(text)) refuse();
  }

  // When a log of this identity was taken in: the local date and time of its split.
  std::optional<std::string> when(const std::string& identity) const {
    std::optional<std::string> when;
    for (const Line& line : lines_) {
      if (line.identity != identity) continue;
      tm local{};
      char text[32];
      const time_t seconds = line.seconds;
      if (localtime_r(&seconds, &local) &&
          std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
        when = text;
    }
    return when;
  }

  const std::string& name() const { return name_; }

  // Writes the record anew with `identity` taken in now, after the earlier lines when kept.
  void save(const std::string& identity, bool keepEarlier) const {
    records::WriteListFile(name_, "\n", [&](records::LineWriter& record) {
      if (keepEarlier) {
        for (const Line& line : lines_)
          record.writeLine(std::to_string(line.seconds) + " " + line.identity);
      }
      record.writeLine(std::to_string(int64_t(std::time(nullptr))) + " " + identity);
    });
  }

 private:
  // Far more than the logs one folder's date files are split from.
  static constexpr off_t kLargest = off_t(4) << 20;

  struct Line {
    int64_t seconds;
    std::string identity;
  };

  // Every line "<seconds> <size> <seconds>.<nanoseconds> <16 hex digits> <name>", its end LF or
  // CR LF; false for anything else.
  bool parse(std::string_view text) {
    while (!text.empty()) {
      const size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty()) continue;
      Line parsed{};
      const auto [after, error] =
          std::from_chars(line.data(), line.data() + line.size(), parsed.seconds);
      if (error != std::errc() || after == line.data() + line.size() || *after != ' ') return false;
      parsed.identity = std::string(line.substr(size_t(after - line.data()) + 1));
      if (!IsIdentity(parsed.identity)) return false;
      lines_.push_back(std::move(parsed));
    }
    return true;
  }

  static bool IsIdentity(std::string_view text) {
    const auto digits = [&](char end) {
      const size_t at = text.find(end);
      if (at == 0 || at == std::string_view::npos) return false;
      const bool all =
          std::all_of(text.begin(), text.begin() + at, [](char c) { return c >= '0' && c <= '9'; });
      text.remove_prefix(at + 1);
      return all;
    };
    if (!digits(' ') || !digits('.') || !digits(' ') || text.size() < 17 || text[16] != ' ')
      return false;
    return std::all_of(text.begin(), text.begin() + 16,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }

  [[noreturn]] void refuse() const {
    throw records::FileAccessError(
        records::code::kInvalidData,
        "The record of the logs taken in \"" + name_ +
            "\" is not one this program wrote; nothing was split. Remove it to go on");
  }

  std::string name_;
  std::vector<Line> lines_;
};

// Undoes a split of `log` that ended before its time, under the split's lock: its journal, then
// the former date list and record that a completed split left behind.
void UndoUnderLock(const Input& log) {
  const std::vector<std::string> replaced = FilesReplacedBySplit(log.namedAs);
  records::OutputJournal::RollBack(
      SplitJournalOf(log.namedAs), FilesOfSplit(log.namedAs), [&](std::string_view name) {
        return std::any_of(replaced.begin(), replaced.end(), [&](const std::string& file) {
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

void UndoInterruptedSplit(const Input& file) {
  const std::string prefix = records::KeyFilePrefix(file.namedAs);
  // A date file's log is named by the date file's name up to the "_" before its date.
  const Input log = prefix.empty() ? file : Input(file.file, prefix.substr(0, prefix.size() - 1));
  try {
    const HeldOutputs onePerLog = LockSplitOutputs(log);
    UndoUnderLock(log);
  } catch (const records::FileAccessError& failure) {
    // A split of this log is at work: it is not interrupted.
    if (failure.code() != records::code::kHeldByAnother) throw;
  }
}

AlreadySplit::AlreadySplit(const Input& input, const std::string& when)
    : std::runtime_error(SplitBeforeText(input, when)), when_(when) {}

namespace {

// Split by date: copy each run of lines that share a record date into that date's file, then
// save the list of the files made.
class DateSplitting {
 public:
  DateSplitting(ReadDriver& source, const Input& input, const Context& context,
                const TakenLogs& taken, std::optional<std::string> identity, bool listBefore)
      : source_(source),
        taken_(taken),
        identity_(std::move(identity)),
        listBefore_(listBefore),
        input_(input),
        context_(context),
        dateList_(records::DateListName(input.namedAs)),
        collation_(context.settings.collationLocale),
        outputs_(OpenOutputCapacity(context.budget), records::LineWriter::kOutputBlockSize,
                 SplitJournalOf(input.namedAs)) {}

  void begin() {
    context_.events->readingStarted(context_.now(), {});
    runFile_ = records::NullFileName(input_.namedAs);
    runOutput_ = &outputs_.makeAnew(runFile_);
  }

  void line(std::string_view line) {
    const std::string_view date = records::RecordDate(line, context_.layout, scratch_);
    if (!records::SameBytes(date, runDate_)) beginRun(date);
    source_.copyLineTo(*runOutput_);
    AddOne(runLines_);
  }

  void progress(const LinesRead& read) {
    context_.events->progress({.lines = read.lines, .bytes = read.bytes, .outputs = runs_.count()});
  }

  // The date files take their names, then the date list and the record of the logs taken in are
  // replaced; the journal of the run is dropped only after all three are durable, so that a run
  // killed at any point is undone whole or recorded whole.
  SplitResult finish(const LinesRead& read) {
    endRun();
    outputs_.publish();
    source_.close();
    progress(read);
    outputs_.replace(dateList_, [&] { runs_.save(dateList_, read.lines); });
    // The logs taken in before are those of the date files the date list names: without the
    // list, the record of them is stale.
    if (identity_) outputs_.replace(taken_.name(), [&] { taken_.save(*identity_, listBefore_); });
    outputs_.complete();
    result_.lines = read.lines;
    result_.listEntries = runs_.count();
    return result_;
  }

  // After a stop or when memory ran out: the date files as they were before the run.
  void undo() { outputs_.rollBack(); }
  // After a failure of the disk: what was written stays, for the next run or Open to undo.
  void keepWritten() { outputs_.publishQuietly(); }

 private:
  // A new record date: the run before ends, and the date's file continues or begins.
  void beginRun(std::string_view date) {
    endRun();
    runDate_ = date;
    RefuseIfUnfitForName(runDate_, [&] {
      return "the record date at line " + std::to_string(source_.lineNumber());
    });
    runFile_ = records::DateFileName(input_.namedAs, runDate_);
    if (runFile_ == dateList_) RefuseDateListName(runDate_);
    // Keep the output open: a returning date continues the same file.
    runOutput_ = &outputs_.continueOrAppend(runFile_);
    context_.events->outputBegun(runFile_);
    runLines_ = 0;
  }

  // A run ends: its entry in the date list, its lines counted to its file.
  void endRun() {
    runs_.add(DateListEntry(runFile_, runLines_, context_));
    const auto [at, added] = fileIndex_.try_emplace(runFile_, result_.files.size());
    if (added) result_.files.push_back({runFile_, 0});
    result_.files[at->second].lines += runLines_;
  }

  ReadDriver& source_;
  const TakenLogs& taken_;
  const std::optional<std::string> identity_;
  const bool listBefore_;
  const Input& input_;
  const Context& context_;
  const std::string dateList_;
  records::ListCollation collation_;
  records::WorkList runs_{collation_};
  records::OutputSet outputs_;
  std::string runDate_ = "Null";
  std::string runFile_;
  records::LineWriter* runOutput_ = nullptr;
  int32_t runLines_ = 0;
  std::string scratch_;
  SplitResult result_{dateList_, 0, 0, {}};
  std::unordered_map<std::string, size_t> fileIndex_;
};

// A stopped run leaves the date files as they were before it; a failed or killed one keeps what it
// wrote until the next run (or Open) of the log undoes it, unless the log itself was found corrupt.
// Everything happens under the split's lock, the undo of an interrupted split first.
SplitResult SplitIntoDateFiles(const Input& input, const Context& context, bool again) {
  ReadDriver source(input, context);
  const HeldOutputs onePerLog = LockSplitOutputs(input);
  UndoUnderLock(input);
  const TakenLogs taken(input.namedAs);
  const std::string dateList = records::DateListName(input.namedAs);
  const std::optional<std::string> identity =
      IdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
  const bool listBefore = records::OutputExists(dateList);
  if (const auto when = identity && listBefore ? taken.when(*identity) : std::nullopt;
      when && !again)
    throw AlreadySplit(input, *when);
  DateSplitting split(source, input, context, taken, identity, listBefore);
  SplitResult result;
  try {
    result = source.read(split);
  } catch (const Stopped&) {
    split.undo();
    throw;
  } catch (const std::bad_alloc&) {
    // Memory ran out: nothing partial is kept, as after a stop.
    split.undo();
    throw;
  } catch (const std::system_error& failure) {
    IsOutOfMemory(failure) ? split.undo() : split.keepWritten();
    throw;
  } catch (const records::FileAccessError& failure) {
    // A compressed log found corrupt, or a log that changed while read: the disk is sound, and
    // the run is undone at once.
    failure.code() == records::code::kInvalidData ? split.undo() : split.keepWritten();
    throw;
  } catch (...) {
    split.keepWritten();
    throw;
  }
  context.events->listSaved(dateList);
  return result;
}

}  // namespace

std::optional<std::string> EarlierSplitOf(const Input& input) {
  const std::optional<std::string> identity =
      IdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
  // Without the date list the date files are gone or not this log's: nothing is taken twice.
  if (!identity || !records::FileExists(records::DateListName(input.namedAs))) return std::nullopt;
  return TakenLogs(input.namedAs).when(*identity);
}

std::string SplitBeforeText(const Input& input, const std::string& when) {
  return "\"" + std::string(records::NameWithoutPath(input.file)) +
         "\" was already split into these date files on " + when;
}

SplitResult SplitByDate(const Input& input, const Context& context, bool again) {
  return WithinMemory("splitting by date",
                      [&] { return SplitIntoDateFiles(input, context, again); });
}

}  // namespace logsifter::engine
