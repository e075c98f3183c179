#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace logsifter::batch {

// Standard error as logsifter-batch writes it: messages as "logsifter-batch: FILE: text", log
// lines, and the progress of the command: a bar redrawn in place on a terminal, fitted to its
// width, with the time left; nothing of it when standard error is no terminal. The bar's line
// ends before any message. Runs of several files write their lines whole, one at a time. Quiet,
// only errors are written; the lines of single files only when verbose.
class Report {
 public:
  Report(std::string file, bool quiet, bool verbose, bool progress);

  void error(const std::string& text) { write(text); }
  // A notice or a result: left out when quiet.
  void note(const std::string& text);
  // A line about one file among many: only when verbose.
  void perFile(const std::string& text);
  void progress(const logsifter::engine::Counts& counts, int64_t size, const std::string& elapsed);
  // Ends the bar's line.
  void finish();

 private:
  void write(const std::string& text);

  const std::string file_;
  const bool quiet_;
  const bool verbose_;
  const bool drawsBar_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The progress of a call of several FILEs, on a terminal: one line for all of them, redrawn at
// most ten times a second: the FILEs done of all, the share of their bytes read, the time left,
// and the FILEs at work, fitted to the terminal's width. Nothing when standard error is no
// terminal or the call is quiet.
class CallProgress {
 public:
  // `sizes`: each FILE's bytes, 0 where unknown.
  CallProgress(std::vector<int64_t> sizes, bool shown);
  void started(size_t file, const std::string& name);
  void read(size_t file, int64_t bytes);
  void ended(size_t file);
  // Ends the line.
  void finish();

 private:
  void draw(bool now);

  const bool shown_;
  std::vector<int64_t> sizes_;
  std::vector<int64_t> read_;
  std::vector<std::string> atWork_;
  int64_t total_ = 0;
  size_t ended_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawnAt_{};
};

// Ends a progress line drawn on the terminal: standard output, which may be the same terminal,
// never continues it.
void EndProgressLine();

// The text as shown on a terminal: control characters escaped as \xHH, so that no record can
// rewrite it.
std::string Escaped(const std::string& text);
// A JSON string; a byte that begins no UTF-8 character is written as U+FFFD.
std::string JsonString(const std::string& text);

// What a command did, for the summary line and for --json.
struct Summary {
  std::string command;
  std::string input;
  // A FILE passed over, or one that failed: what was said of it, and the failure's code (0 for a
  // failure that is no file error) and detail.
  std::string passedOver;
  struct Failure {
    int code = 0;
    std::string text;
    std::string detail;
  };
  std::optional<Failure> failure;
  int64_t bytes = 0;  // of the input
  std::vector<logsifter::engine::FileWritten> files;
  std::string list;
  int64_t listEntries = 0;
  int64_t lines = 0;
  double seconds = 0;
  // preview: the lines and the size; stage: the stage and the commands offered.
  std::vector<std::string> preview;
  int64_t size = -1;
  std::string stage;
  std::optional<std::array<bool, 3>> offered;
  // lines: the object's start up to its "shown" list, written before the lines are, which follow
  // it as they are read (streamed); json() then ends the object.
  std::string jsonUpToShown() const;
  bool shownStreamed = false;
  std::string json() const;
  // "3 files written, 9,203 lines, 0.41 s", and the list saved.
  std::string line() const;
};

// The closing object of --json: the FILEs of the call, done, failed and passed over, and the lines,
// bytes and seconds of those done.
std::string CallJson(const std::string& command, const std::vector<const Summary*>& files,
                     double seconds);
// The one object of a call refused for its usage: its error, the usage as its detail.
std::string UsageErrorJson(const std::string& command, const std::string& error,
                           const std::string& usage);
// The closing line of a call of several FILEs: "all: 3 of 4 FILEs done, 1 failed; 9203 lines,
// 0.41 s".
std::string CallLine(const std::vector<const Summary*>& files, double seconds);

}  // namespace logsifter::batch
