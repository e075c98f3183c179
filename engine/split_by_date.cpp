#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "engine/input.h"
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
  std::string taken = keepEarlier ? TakenLogsOf(log) : std::string();
  if (!taken.empty() && !taken.ends_with('\n')) taken += '\n';
  taken += std::to_string(int64_t(std::time(nullptr))) + " " + identity + "\n";
  records::WriteListFile(records::TakenLogsNameOf(records::DateListName(log)), taken);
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
// save the list of the files made. A stopped run leaves the date files as they were before it; a
// failed or killed one keeps what it wrote until the next run (or Open) of the log undoes it,
// unless the log itself was found corrupt.
SplitResult SplitIntoDateFiles(const Input& input, const Context& context) {
  Events& events = *context.events;
  records::LineReader source;
  OpenInput(source, input, context);
  const std::string dateList = records::DateListName(input.namedAs);
  const std::string journal = SplitJournalOf(input.namedAs);
  const std::optional<std::string> identity =
      IdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
  records::OutputJournal::RollBack(journal, FilesOfSplit(input.namedAs));
  // The logs taken in before are those of the date files the date list names: without the list,
  // the record of them is stale.
  const bool listBefore = records::FileExists(dateList);
  records::ListCollation collation(context.settings.collationLocale);
  records::WorkList WorkList(collation);
  int32_t LineCount = 0;
  int64_t ByteCount = 0;
  int32_t RunCount = 0;
  events.readingStarted(context.now(), {});

  SplitResult result{dateList, 0, 0, {}};
  std::unordered_map<std::string, size_t> fileIndex;
  // A run ends: its entry in the date list, its lines counted to its file.
  const auto endRun = [&](const std::string& file, int32_t runLines) {
    WorkList.add(DateListEntry(file, runLines, context));
    const auto [at, added] = fileIndex.try_emplace(file, result.files.size());
    if (added) result.files.push_back({file, 0});
    result.files[at->second].lines += runLines;
  };
  records::OutputSet outputs(OpenOutputCapacity(context.budget),
                             records::LineWriter::kOutputBlockSize, journal);
  try {
    std::string CurDate = "Null";
    std::string DstName = records::NullFileName(input.namedAs);
    records::LineWriter* DstText = &outputs.makeAnew(DstName);
    std::string scratch;
    while (!source.atEnd()) {
      const std::string_view line = source.readLine();
      context.stop->throwIfRequested();
      const std::string_view date = records::RecordDate(line, context.layout, scratch);
      if (!records::SameBytes(date, CurDate)) {
        endRun(DstName, RunCount);
        CurDate = date;
        RefuseIfUnfitForName(CurDate, [&] {
          return "the record date at line " + std::to_string(int64_t(uint32_t(LineCount)) + 1);
        });
        DstName = records::DateFileName(input.namedAs, CurDate);
        if (DstName == dateList) RefuseDateListName(CurDate);
        // Keep the output open: a returning date continues the same file.
        DstText = &outputs.continueOrAppend(DstName);
        events.outputBegun(DstName);
        RunCount = 0;
      }
      source.copyLineTo(*DstText);
      AddOne(LineCount);
      AddOne(RunCount);
      ByteCount += CountedBytes(source);
      if (LineCount % ProgressStep == 0)
        events.progress({.lines = LineCount, .bytes = ByteCount, .outputs = WorkList.count()});
    }
    context.stop->throwIfRequested();
    endRun(DstName, RunCount);
    outputs.publish();
    source.close();
    events.progress({.lines = LineCount, .bytes = ByteCount, .outputs = WorkList.count()});

    WorkList.save(dateList, LineCount);
    outputs.complete();
    if (identity) RecordTakenLog(input.namedAs, *identity, listBefore);
    events.listSaved(dateList);
    result.lines = LineCount;
    result.listEntries = WorkList.count();
    return result;
  } catch (const Stopped&) {
    outputs.rollBack();
    throw;
  } catch (const std::bad_alloc&) {
    // Memory ran out: nothing partial is kept, as after a stop.
    outputs.rollBack();
    throw;
  } catch (const std::system_error& failure) {
    IsOutOfMemory(failure) ? outputs.rollBack() : outputs.publishQuietly();
    throw;
  } catch (const records::FileAccessError& failure) {
    // A compressed log found corrupt: the disk is sound, and the run is undone at once.
    failure.code() == records::code::kInvalidData ? outputs.rollBack() : outputs.publishQuietly();
    throw;
  } catch (...) {
    outputs.publishQuietly();
    throw;
  }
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
