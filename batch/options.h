#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

// The command line of logsifter-batch, as the data tools its users know read theirs: options
// before or after the operands, "--" ending them, "-" standing for standard input.
namespace logsifter::batch {

struct Options {
  std::string command;
  std::vector<std::string> files;
  std::string list;       // extract --list
  std::string name;       // --name: what the outputs of standard input are named after
  std::string outputDir;  // --output-dir
  engine::RecordLayout layout;
  bool quiet = false;
  bool verbose = false;  // the lines of single files written
  size_t jobs = 1;       // FILEs worked at once
  bool json = false;
  bool again = false;       // split-date: a log split before is split again
  bool help = false;        // -h or --help, of the program or of the command
  bool version = false;     // --version
  int64_t from = 0;         // lines: the first line shown, from 1
  int64_t count = 1;        // lines: how many
  std::string sought;       // find: the text or expression looked for
  bool regex = false;       // find --regex
  bool ignoreCase = false;  // find --ignore-case
};

// What the command line asks for, or the text of a usage error.
struct Parsed {
  Options options;
  std::string usageError;
};
Parsed ParseCommandLine(const std::vector<std::string>& args);

// The help of the program, or of one command.
std::string HelpText(const std::string& command);
// The usage of one command, or of the program when `command` is none.
std::string UsageText(const std::string& command = {});

}  // namespace logsifter::batch
