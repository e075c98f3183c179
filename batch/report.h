#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace batch {

// Standard error as logsifter-batch writes it: messages as "logsifter-batch: FILE: text", log
// lines, and the progress of the command: a bar redrawn in place on a terminal, a line every few
// seconds otherwise. The bar's line ends before any message. Quiet, only errors are written.
class Report {
 public:
  Report(std::string file, bool quiet);

  void error(const std::string& text) { write(text); }
  // A log line or a notice: left out when quiet.
  void note(const std::string& text);
  void progress(const logsifter::engine::Counts& counts, int64_t size, const std::string& elapsed);
  // Shows the last refresh if it is not shown yet, and ends the bar's line.
  void finish();

 private:
  void write(const std::string& text);
  void endBar();
  void flushProgress();

  const std::string file_;
  const bool quiet_;
  const bool terminal_;
  bool drawn_ = false;
  bool reported_ = false;
  std::string pending_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastLine_;
};

// The text as shown on a terminal: control characters escaped as \xHH, so that no record can
// rewrite it.
std::string Escaped(const std::string& text);

// What --json prints when a command is done: one object.
struct Summary {
  std::string command;
  std::string input;
  std::vector<logsifter::engine::FileWritten> files;
  std::string list;
  int64_t listEntries = 0;
  int64_t lines = 0;
  double seconds = 0;
  std::string json() const;
};

}  // namespace batch
