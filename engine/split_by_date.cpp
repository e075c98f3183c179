#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <unordered_map>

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
// its date files. What its journal names must be one of them.
records::OutputJournal::BelongsToRun FilesOfSplit(const std::string& log) {
  return [logName = std::string(records::NameWithoutPath(log))](std::string_view name) {
    return records::IsSplitOutputName(name, logName);
  };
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

// The record of the logs taken in by splits into the date files of `log`: a line each, the time of
// the split in seconds, then the log's identity. Read back from the folder, so bounded and never
// followed through a link; a line it does not know is passed over.
std::string TakenLogsOf(const std::string& log) {
  const std::string record = records::TakenLogsNameOf(records::DateListName(log));
  records::FileSystem& fs = records::CurrentFileSystem();
  const int fd = fs.open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  constexpr off_t kLargest = off_t(4) << 20;
  if (fs.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargest) {
    text.resize(size_t(st.st_size));
    const ssize_t n = fs.pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? size_t(n) : 0);
  }
  fs.close(fd);
  return text;
}

void RecordTakenLog(const std::string& log, const std::string& identity, bool keepEarlier) {
  const std::string taken = keepEarlier ? TakenLogsOf(log) : std::string();
  records::WriteListFile(
      records::TakenLogsNameOf(records::DateListName(log)), "\n", [&](records::LineWriter& record) {
        for (size_t start = 0; start < taken.size();) {
          const size_t end = std::min(taken.find('\n', start), taken.size());
          record.writeLine(std::string_view(taken).substr(start, end - start));
          start = end + 1;
        }
        record.writeLine(std::to_string(int64_t(std::time(nullptr))) + " " + identity);
      });
}

[[noreturn]] void RefuseDateListName(std::string_view date) {
  throw records::FileAccessError(
      records::code::kNameRefused,
      "The record date \"" + std::string(date) + "\" would name the date list: refused");
}

}  // namespace

void UndoInterruptedSplit(const Input& log) {
  if (records::IsDateFileName(log.namedAs)) return;
  try {
    records::OutputJournal::RollBack(SplitJournalOf(log.namedAs), FilesOfSplit(log.namedAs));
  } catch (const records::FileAccessError& failure) {
    // A split of this log is at work in another program: it is not interrupted.
    if (failure.code() != records::code::kHeldByAnother) throw;
  }
}

namespace {

// Split by date: copy each run of lines that share a record date into that date's file, then
// save the list of the files made.
class DateSplitting {
 public:
  DateSplitting(ReadDriver& source, const Input& input, const Context& context)
      : source_(source),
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

  // The date files take their names, then the date list is saved; the journal of the run is
  // dropped only after both.
  SplitResult finish(const LinesRead& read) {
    endRun();
    outputs_.publish();
    source_.close();
    progress(read);
    runs_.save(dateList_, read.lines);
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
SplitResult SplitIntoDateFiles(const Input& input, const Context& context) {
  ReadDriver source(input, context);
  const std::string dateList = records::DateListName(input.namedAs);
  const std::optional<std::string> identity =
      IdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
  records::OutputJournal::RollBack(SplitJournalOf(input.namedAs), FilesOfSplit(input.namedAs));
  // The logs taken in before are those of the date files the date list names: without the list,
  // the record of them is stale.
  const bool listBefore = records::FileExists(dateList);
  DateSplitting split(source, input, context);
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
    // A compressed log found corrupt: the disk is sound, and the run is undone at once.
    failure.code() == records::code::kInvalidData ? split.undo() : split.keepWritten();
    throw;
  } catch (...) {
    split.keepWritten();
    throw;
  }
  if (identity) RecordTakenLog(input.namedAs, *identity, listBefore);
  context.events->listSaved(dateList);
  return result;
}

}  // namespace

std::optional<std::string> EarlierSplitOf(const Input& input) {
  const std::optional<std::string> identity =
      IdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
  // Without the date list the date files are gone or not this log's: nothing is taken twice.
  if (!identity || !records::FileExists(records::DateListName(input.namedAs))) return std::nullopt;
  const std::string taken = TakenLogsOf(input.namedAs);
  std::optional<std::string> when;
  for (size_t start = 0; start < taken.size();) {
    const size_t end = std::min(taken.find('\n', start), taken.size());
    const std::string_view line(taken.data() + start, end - start);
    const size_t space = line.find(' ');
    if (space != std::string_view::npos && line.substr(space + 1) == *identity) {
      time_t seconds = 0;
      std::from_chars(line.data(), line.data() + space, seconds);
      tm local{};
      char text[32];
      if (localtime_r(&seconds, &local) &&
          std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
        when = text;
    }
    start = end + 1;
  }
  return when;
}

std::string SplitBeforeText(const Input& input, const std::string& when) {
  return "\"" + std::string(records::NameWithoutPath(input.file)) +
         "\" was already split into these date files on " + when;
}

SplitResult SplitByDate(const Input& input, const Context& context) {
  return WithinMemory("splitting by date", [&] { return SplitIntoDateFiles(input, context); });
}

}  // namespace logsifter::engine
