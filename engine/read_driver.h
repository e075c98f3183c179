#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// Reads a command's input for the command's sink, every read from the first line to the end:
//   sink.begin()          before the first line
//   sink.line(line)       each line in order, once the stop is checked; counted after it
//   sink.progress(read)   every ProgressStep lines
//   sink.finish(read)     after the last line, once the stop is checked again; what it returns,
//                         the read returns
// The input is opened for reading shared with other readers, and a wait on an input that stalls
// ends on a stop.
class ReadDriver {
 public:
  ReadDriver(const Input& input, const Context& context);

  template <typename Sink>
  auto read(Sink& sink) {
    // A read after the first starts again at the first line.
    if (readBefore_) source_.rewind();
    readBefore_ = true;
    read_ = {};
    sink.begin();
    while (!source_.atEnd()) {
      const std::string_view line = source_.readLine();
      context_.stop->throwIfRequested();
      sink.line(line);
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
    return sink.finish(read_);
  }

  // In begin: passes over the header line, which is no record and is not counted.
  void skipHeader();
  // In line: the number of the line given, from 1, as the counter shows it.
  int64_t lineNumber() const { return int64_t(uint32_t(read_.lines)) + 1; }
  // In line: writes the line given to `output` byte for byte.
  void copyLineTo(records::LineWriter& output) { source_.copyLineTo(output); }
  void close() { source_.close(); }
  // The input itself, for what a command tells of it beside its lines (where to start, its
  // content's hash), before the read.
  records::LineReader& input() { return source_; }

 private:
  // A log cut or replaced while it was read gives lines that are neither its old nor its new
  // content: the read fails (code 13), saying what changed and where, before its sink finishes.
  void refuseIfChangedWhileRead();

  records::LineReader source_;
  const std::string name_;
  const Context& context_;
  LinesRead read_;
  bool readBefore_ = false;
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
