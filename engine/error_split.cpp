#include "engine/input.h"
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
  ErrorSplitting(ReadDriver& input, const Input& named, const Context& context)
      : input_(input),
        events_(*context.events),
        context_(context),
        newFile_(records::NewFileName(named.namedAs)),
        errFile_(records::ErrFileName(named.namedAs)) {}

  void begin() {
    input_.skipHeader();  // the header line belongs to neither file
    events_.readingStarted(context_.now(), {});
  }

  void line(std::string_view line) {
    if (records::IsCleanRecord(line)) {
      input_.copyLineTo(newFile_.lines());
      AddOne(newLines_);
    } else {
      input_.copyLineTo(errFile_.lines());
      AddOne(errLines_);
    }
  }

  void progress(const LinesRead& read) {
    events_.linesSorted(newLines_, errLines_,
                        {.lines = read.lines, .bytes = read.bytes, .outputs = std::nullopt});
  }

  ErrorSplitResult finish(const LinesRead& read) {
    // The figures of the end are shown, as the other commands show theirs.
    progress(read);
    input_.close();
    newFile_.finish();
    errFile_.finish();
    newFile_.publish();
    errFile_.publish();
    return {read.lines, read.bytes, newLines_, errLines_};
  }

 private:
  ReadDriver& input_;
  Events& events_;
  const Context& context_;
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
  ErrorSplitting errorSplit(source, input, context);
  return source.read(errorSplit);
}

}  // namespace

ErrorSplitResult ErrorSplit(const Input& input, const Context& context) {
  return WithinMemory("splitting out errors", [&] { return SplitOutErrors(input, context); });
}

}  // namespace logsifter::engine
