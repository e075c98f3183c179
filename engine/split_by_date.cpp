#include <algorithm>
#include <unordered_map>

#include "engine/input.h"
#include "records/files/durable.h"
#include "records/files/file_access_error.h"
#include "records/files/output_set.h"
#include "records/files/paths.h"
#include "records/lists/list_file.h"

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
  const std::string base(records::NameWithoutPath(log));
  return [base, nameOfNull = records::NullFileName(base),
          nameOfList = records::DateListName(base)](std::string_view name) {
    if (name == nameOfNull) return true;
    // "_" and ".csv" never overlap: a name that starts and ends so holds both whole.
    const std::string start = base + "_";
    if (name == nameOfList || !name.starts_with(start) || !name.ends_with(".csv")) return false;
    return !records::UnfitForName(name.substr(start.size(), name.size() - start.size() - 4));
  };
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
  records::OutputJournal::RollBack(journal, FilesOfSplit(input.namedAs));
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
      if (date != CurDate) {
        endRun(DstName, RunCount);
        CurDate = date;
        records::RefuseIfUnfitForName(
            CurDate, "the record date at line " + std::to_string(int64_t(uint32_t(LineCount)) + 1));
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

SplitResult SplitByDate(const Input& input, const Context& context) {
  return WithinMemory("splitting by date", [&] { return SplitIntoDateFiles(input, context); });
}

}  // namespace logsifter::engine
