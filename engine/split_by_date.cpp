#include <algorithm>

#include "engine/input.h"
#include "records/byte_scan.h"
#include "records/list_file.h"
#include "records/open_outputs.h"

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

}  // namespace

// Split by date: copy each run of lines that share a record date into that date's file, then
// save the list of the files made. A stopped run leaves the date files as they were before it; a
// failed one keeps what it wrote.
SplitResult SplitByDate(const std::string& input, const Context& context) {
  Events& events = *context.events;
  records::LineFile source;
  OpenInput(source, input, context);
  records::ListCollation collation(context.settings.collationLocale);
  records::WorkList WorkList(collation);
  int32_t LineCount = 0;
  int64_t ByteCount = 0;
  int32_t RunCount = 0;
  events.readingStarted(context.now(), {});

  records::OpenOutputs outputs(OpenOutputCapacity(context.budget),
                               records::LineFile::kOutputBlockSize);
  try {
    std::string CurDate = "Null";
    std::string DstName = records::NullFileName(input);
    records::LineFile* DstText = &outputs.stage(DstName);
    std::string scratch;
    while (!source.atEnd()) {
      const std::string_view line = source.readLine();
      context.stop->throwIfRequested();
      const std::string_view date = records::RecordDate(line, context.layout, scratch);
      if (!records::SameBytes(date, CurDate)) {
        WorkList.add(DateListEntry(DstName, RunCount, context));
        CurDate = date;
        records::RefuseIfLeavesFolder(CurDate);
        DstName = records::DateFileName(input, CurDate);
        // Keep the output open: a returning date continues the same file.
        DstText = &outputs.continueOrAppend(DstName);
        events.outputBegun(DstName);
        RunCount = 0;
      }
      source.copyLineTo(*DstText);
      AddOne(LineCount);
      AddOne(RunCount);
      ByteCount += CountedBytes(source);
      if (LineCount % ProgressStep == 0) events.progress({LineCount, ByteCount, WorkList.count()});
    }
    context.stop->throwIfRequested();
    WorkList.add(DateListEntry(DstName, RunCount, context));
    outputs.publish();
    source.close();
    events.progress({LineCount, ByteCount, WorkList.count()});

    const std::string dateList = records::DateListName(input);
    WorkList.save(dateList, LineCount);
    events.listSaved(dateList);
    return {dateList, LineCount, WorkList.count()};
  } catch (const Stopped&) {
    outputs.rollBack();
    throw;
  } catch (...) {
    outputs.publishQuietly();
    throw;
  }
}

}  // namespace logsifter::engine
