#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/input.h"
#include "records/reading/line_reader.h"

namespace logsifter::engine {

// What a read has given its sink so far: the lines, and the bytes they count for in the progress
// (as the reader counts them).
struct LinesRead {
  int32_t lines = 0;
  int64_t bytes = 0;
};

// How a read goes, as its command knows before it starts.
struct ReadPlan {
  // The input begins with a header line, which is no record: passed over and not counted.
  bool header = false;
  // The outputs counter as the reading starts; none leaves it as it stands.
  std::optional<int32_t> outputsAtStart;
  // The figures of the end are shown by progress; else with what the read made (Extract's
  // key files, each with its own count).
  bool progressAtEnd = true;
  // The input is read again after this read, and stays open: the command closes it after its last.
  bool readsAgain = false;
};

// Why a read ended before its sink finished, as the sink's `failed` is told.
enum class ReadFailure {
  kStopped,       // a stop was asked
  kOutOfMemory,   // memory ran out, or a thread could not start
  kInputUnsound,  // the input is corrupt or changed while it was read (code 13): the disk is sound
  kOther,         // anything else, a failure of the disk first of all
};
ReadFailure ReadFailureOf(const std::exception_ptr& failure);

// Reads a command's input for the command's sink, every read from the first line to the end.
// The driver opens the input (for reading shared with other readers; a wait on an input that
// stalls ends on a stop), and then, for each read:
//   the header line           passed over when the plan says there is one
//   readingStarted            sent to the command's events, with the plan's outputs counter
//   sink.begin(driver)        before the first line
//   sink.line(driver, line)   each line in order, once the stop is checked; counted after it
//   sink.progress(read)       every ProgressStep lines
//   sink.finish(driver, read) after the last line, once the stop is checked again and the input
//                             is found as it was while read; what it returns, the read returns
//   sink.progress(read)       once more, with the figures of the end, unless the plan shows them
//                             otherwise
//   closing the input         unless the plan reads it again
//
// A failure raised by any of these (by a sink, by its outputs, by the input or by a stop) ends the
// read: the sink's `failed(why)`, where it has one, is called once, and no other call of the sink
// follows; then the failure goes on to the command's caller unchanged. The sink undoes what it
// wrote as `why` asks: after a stop, when memory ran out or when the input was unsound, whatever
// the read made goes; after any other failure (the disk's), what was written may stay for the
// next run to undo. A sink without `failed` leaves nothing behind that its own destruction does
// not remove. The input closes with the driver when a read failed.
class ReadDriver {
 public:
  ReadDriver(const Input& input, const Context& context);

  template <typename Sink>
  auto read(Sink& sink, const ReadPlan& plan = {}) {
    try {
      return readLines(sink, plan);
    } catch (...) {
      if constexpr (requires { sink.failed(ReadFailure::kOther); })
        sink.failed(ReadFailureOf(std::current_exception()));
      throw;
    }
  }

  // The same read with the lines looked at on several threads, for a sink whose work on a line
  // needs no line before it. With three processors or more, a plain regular file of two ranges or
  // more (Budget::rangeBytes) is cut into at most Budget::processors ranges, each begun where a
  // line begins, after an LF, and read by a reader of its own on a thread of its own, each range's
  // lines given to a part of the sink: `sink.part(range)` makes it, `part.line(line, unended)`
  // takes each line; the parts are then joined to the sink, in the file's order, before it finishes
  // (`sink.join(parts)`): part 0 is the sink's own. Any other input, or a file too small, is read
  // as `read` reads it, its lines given to part 0. The calls around the lines, the stop, the
  // failures and the check of the input are those of `read`; the progress is told as the ranges'
  // lines add up. A plan with a header is read as `read` reads it.
  template <typename Sink>
  auto readAcrossCores(Sink& sink, const ReadPlan& plan = {}) {
    const std::vector<int64_t> starts = plan.header ? std::vector<int64_t>{} : rangeStarts();
    if (starts.size() < 2) {
      WholeAsOnePart<Sink> whole{sink, sink.part(0)};
      return read(whole, plan);
    }
    try {
      return readInRanges(sink, plan, starts);
    } catch (...) {
      if constexpr (requires { sink.failed(ReadFailure::kOther); })
        sink.failed(ReadFailureOf(std::current_exception()));
      throw;
    }
  }

  // In line: the number of the line given, from 1, as the counter shows it.
  int64_t lineNumber() const { return int64_t(uint32_t(read_.lines)) + 1; }
  // In line: writes the line given to `output` byte for byte.
  void copyLineTo(records::LineWriter& output) { source_.copyLineTo(output); }
  // In line: the line given is the input's last and has no break after it (a writer may be
  // mid-line). It is counted; a command that keeps records by line leaves it for the next run over
  // the grown file, which reads it again whole.
  bool lineUnended() const { return source_.lastLineUnended(); }
  // After the last read of a plan that reads again.
  void close() { source_.close(); }
  // The input between reads, for what decides where the next begins and what it hashes (the
  // records of what was taken in before). Asked while a read is under way, it fails (code 104):
  // a sink reads lines only as the driver gives them.
  records::LineReader& inputBeforeRead();
  // What a sink tells of the input beside its lines, in begin and finish.
  records::FileFacts inputFacts() { return records::FileFacts(source_.source()); }

 private:
  template <typename Sink>
  auto readLines(Sink& sink, const ReadPlan& plan) {
    // A read after the first starts again at the first line.
    if (readBefore_) source_.rewind();
    readBefore_ = true;
    read_ = {};
    if (plan.header) source_.readLine();
    const Reading reading(reading_);
    context_.events->readingStarted(context_.now(), {.outputs = plan.outputsAtStart});
    sink.begin(*this);
    while (!source_.atEnd()) {
      const std::string_view line = source_.readLine();
      context_.stop->throwIfRequested();
      sink.line(*this, line);
      AddOne(read_.lines);
      source_.countLastLine();
      if (read_.lines % ProgressStep == 0) {
        read_.bytes = source_.countedBytes();
        sink.progress(read_);
      }
    }
    context_.stop->throwIfRequested();
    refuseIfChangedWhileRead();
    read_.bytes = source_.countedBytes();
    auto result = sink.finish(*this, read_);
    if (plan.progressAtEnd) sink.progress(read_);
    if (!plan.readsAgain) source_.close();
    return result;
  }

  // A log cut or replaced while it was read gives lines that are neither its old nor its new
  // content: the read fails (code 13), saying what changed and where, before its sink finishes.
  void refuseIfChangedWhileRead();
  void refuseIfChanged(const records::BlockSource::ChangeWhileRead& change);

  // A sink of parts read as one: every line to part 0, the sink's own.
  template <typename Sink>
  struct WholeAsOnePart {
    Sink& sink;
    decltype(sink.part(0)) part;
    void begin(ReadDriver& driver) { sink.begin(driver); }
    void line(ReadDriver& driver, std::string_view line) { part.line(line, driver.lineUnended()); }
    void progress(const LinesRead& read) { sink.progress(read); }
    auto finish(ReadDriver& driver, const LinesRead& read) { return sink.finish(driver, read); }
    void failed(ReadFailure why) {
      if constexpr (requires { sink.failed(why); }) sink.failed(why);
    }
  };

  // Where the ranges of a ranged read begin, the first at the byte the read starts at, each other
  // after an LF, and last the end of the input as it stands; fewer than two where the input is
  // read whole.
  std::vector<int64_t> rangeStarts();
  // Reads each range between two starts on a thread of its own, through `readRange`; tells the
  // sum of the ranges' lines to `progress` on this thread as it grows. Each range's lines, in
  // order; a range whose reading met the input's end (a 0x1A where a line begins) is the last one
  // read. Every reader is checked for a change of the input, and closed, before this returns.
  struct RangesRead {
    std::vector<int32_t> lines;
    // What the lines count for in the progress, as `read` counts them; the bytes of text taken.
    int64_t counted = 0;
    int64_t bytes = 0;
  };
  // What a range's reader has read so far, told now and then to the thread telling the progress:
  // its lines, and what they count for as the reader counts them.
  struct RangeFigures {
    std::atomic<int64_t> lines{0};
    std::atomic<int64_t> counted{0};
  };
  // Reads the lines of one range, from where `reader` stands to the first that begins at `end` or
  // after, telling `figures` as it goes; ends early once `halted` or a stop is asked for.
  using ReadRange = std::function<void(size_t range, records::LineReader& reader, int64_t end,
                                       RangeFigures& figures, const std::atomic<bool>& halted)>;
  RangesRead readRanges(const std::vector<int64_t>& starts, const ReadRange& readRange,
                        const std::function<void(const LinesRead&)>& progress);

  // The lines of a range to its part, a call each that the compiler can see through.
  template <typename Part>
  void readRangeInto(Part& part, records::LineReader& reader, int64_t end, RangeFigures& figures,
                     const std::atomic<bool>& halted) {
    const StopRequest& stop = *context_.stop;
    int64_t lines = 0;
    while (!reader.atEnd() && reader.nextLineAt() < end) {
      // Whether the line is unended is told once it is read.
      const std::string_view line = reader.readLine();
      part.line(line, reader.lastLineUnended());
      reader.countLastLine();
      // The figures are told now and then: a shared counter a line would cost more than the line.
      if ((++lines & 1023) == 0) {
        figures.lines.store(lines, std::memory_order_relaxed);
        figures.counted.store(reader.countedBytes(), std::memory_order_relaxed);
        if (stop.requested() || halted.load(std::memory_order_relaxed)) break;
      }
    }
    figures.lines.store(lines, std::memory_order_relaxed);
    figures.counted.store(reader.countedBytes(), std::memory_order_relaxed);
  }

  template <typename Sink>
  auto readInRanges(Sink& sink, const ReadPlan& plan, const std::vector<int64_t>& starts) {
    readBefore_ = true;
    read_ = {};
    const Reading reading(reading_);
    context_.events->readingStarted(context_.now(), {.outputs = plan.outputsAtStart});
    sink.begin(*this);
    std::vector<decltype(sink.part(0))> parts;
    parts.reserve(starts.size() - 1);
    for (size_t range = 0; range + 1 < starts.size(); ++range) parts.push_back(sink.part(range));
    const RangesRead ranges = readRanges(
        starts,
        [this, &parts](size_t range, records::LineReader& reader, int64_t end,
                       RangeFigures& figures, const std::atomic<bool>& halted) {
          readRangeInto(parts[range], reader, end, figures, halted);
        },
        [&sink](const LinesRead& read) { sink.progress(read); });
    for (const int32_t lines : ranges.lines)
      read_.lines = int32_t(uint32_t(read_.lines) + uint32_t(lines));
    // The ranges after one where the input ended give nothing.
    parts.erase(parts.begin() + ptrdiff_t(ranges.lines.size()), parts.end());
    sink.join(parts);
    read_.bytes = ranges.counted;
    auto result = sink.finish(*this, read_);
    if (plan.progressAtEnd) sink.progress(read_);
    if (!plan.readsAgain) source_.close();
    return result;
  }

  records::LineReader source_;
  const std::string name_;
  const Context& context_;
  LinesRead read_;
  bool readBefore_ = false;
  // A read is under way, from its sink's begin to its end, however it ends.
  bool reading_ = false;
  struct Reading {
    explicit Reading(bool& flag) : flag_(flag) { flag_ = true; }
    ~Reading() { flag_ = false; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    bool& flag_;
  };
};

// Open's preview: the first `count` lines of `file`, at most `longest` bytes of each; past its end
// a read gives the empty line. Returns how many of them the file has.
int32_t ReadFirstLines(const std::string& file, int32_t count, size_t longest,
                       const std::function<void(std::string_view line)>& show);

// A list file the program wrote: its header line, without a byte-order mark that a list written
// elsewhere may begin with, then every other line. Anything but a regular file at its name is
// refused, never waited on.
void ReadListFile(const std::string& file,
                  const std::function<void(std::string_view header)>& header,
                  const std::function<void(std::string_view line)>& line);

}  // namespace logsifter::engine
