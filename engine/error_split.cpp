#include "engine/input.h"
#include "records/names/output_names.h"
#include "records/writing/staged_file.h"

namespace logsifter::engine {

namespace {

// Error split: after the header line, lines that begin with "M" go to the New file, all others to
// the Err file. Both take their names only when complete, so a run that does not complete leaves
// the files of the run before.
ErrorSplitResult SplitOutErrors(const Input& input, const Context& context) {
  Events& events = *context.events;
  records::LineReader source;
  OpenInput(source, input, context);
  records::StagedFile NewText(records::NewFileName(input.namedAs));
  records::StagedFile ErrText(records::ErrFileName(input.namedAs));
  source.readLine();  // the header line belongs to neither file
  int32_t LineCount = 0;
  int32_t NewCount = 0;
  int32_t ErrCount = 0;
  int64_t ByteCount = 0;
  events.readingStarted(context.now(), {});
  while (!source.atEnd()) {
    const std::string_view line = source.readLine();
    context.stop->throwIfRequested();
    AddOne(LineCount);
    ByteCount += CountedBytes(source);
    if (records::IsCleanRecord(line)) {
      source.copyLineTo(NewText.lines());
      AddOne(NewCount);
    } else {
      source.copyLineTo(ErrText.lines());
      AddOne(ErrCount);
    }
    if (LineCount % ProgressStep == 0) {
      events.linesSorted(NewCount, ErrCount,
                         {.lines = LineCount, .bytes = ByteCount, .outputs = std::nullopt});
    }
  }
  context.stop->throwIfRequested();
  // The figures of the end are shown, as the other commands show theirs.
  events.linesSorted(NewCount, ErrCount,
                     {.lines = LineCount, .bytes = ByteCount, .outputs = std::nullopt});
  source.close();
  NewText.finish();
  ErrText.finish();
  NewText.publish();
  ErrText.publish();
  return {LineCount, ByteCount, NewCount, ErrCount};
}

}  // namespace

ErrorSplitResult ErrorSplit(const Input& input, const Context& context) {
  return WithinMemory("splitting out errors", [&] { return SplitOutErrors(input, context); });
}

}  // namespace logsifter::engine
