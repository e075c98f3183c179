#include "engine/input.h"
#include "engine/output_locks.h"
#include "engine/read_driver.h"
#include "records/names/output_names.h"
#include "records/writing/publisher.h"

namespace logsifter::engine {

namespace {

// Error split: after the header line, lines that begin with "M" go to the New file, all others to
// the Err file. Both take their names only when complete, so a run that does not complete leaves
// the files of the run before.
class ErrorSplitting {
 public:
  ErrorSplitting(const Input& named, const Context& context)
      : events_(*context.events),
        newFile_(records::NewFileName(named.namedAs)),
        errFile_(records::ErrFileName(named.namedAs)) {}

  void begin(ReadDriver&) {}

  void line(ReadDriver& input, std::string_view line) {
    if (records::IsCleanRecord(line)) {
      input.copyLineTo(newFile_.lines());
      AddOne(newLines_);
    } else {
      input.copyLineTo(errFile_.lines());
      AddOne(errLines_);
    }
  }

  void progress(const LinesRead& read) {
    events_.linesSorted(newLines_, errLines_,
                        {.lines = read.lines, .bytes = read.bytes, .outputs = std::nullopt});
  }

  ErrorSplitResult finish(ReadDriver&, const LinesRead& read) {
    newFile_.finish();
    errFile_.finish();
    newFile_.publish();
    errFile_.publish();
    return {read.lines, read.bytes, newLines_, errLines_};
  }

 private:
  Events& events_;
  records::StagedFile newFile_;
  records::StagedFile errFile_;
  int32_t newLines_ = 0;
  int32_t errLines_ = 0;
};

ErrorSplitResult SplitOutErrors(const Input& input, const Context& context) {
  // Two runs on one file would make the same outputs: the second fails before it makes anything.
  const HeldOutputs onePerFile = LockErrorSplitOutputs(input);
  UndoInterruptedSplit(input);
  ReadDriver source(input, context);
  ErrorSplitting errorSplit(input, context);
  // The header line belongs to neither file.
  return source.read(
      errorSplit,
      {.header = true, .outputsAtStart = std::nullopt, .progressAtEnd = true, .readsAgain = false});
}

}  // namespace

ErrorSplitResult ErrorSplit(const Input& input, const Context& context) {
  return WithinMemory("splitting out errors", [&] { return SplitOutErrors(input, context); });
}

}  // namespace logsifter::engine
