#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"
#include "batch/report.h"
#include "engine/engine.h"

// logsifter-batch's commands and options, each described once: the parser, the help, the shell
// completions and the manual page are made from these tables.
namespace logsifter::batch {

// What an option's value is, for the help and for a shell completing it.
enum class ValueKind { kNone, kNumber, kCharacters, kName, kFile, kFolder };

struct OptionSpec {
  const char* name;       // "--date-chars"
  const char* shortName;  // "-j", or "" when it has none
  const char* value;      // "A-B", or "" for an option that takes none
  ValueKind kind;
  // A command's own, checked against the command given; common to every command; or the
  // program's, given without a command.
  enum Scope { kCommand, kCommon, kProgram } scope;
  // As the help shows it beside the option: lines apart by "\n".
  const char* help;
  // A few words, for a shell's completion.
  const char* brief;
  // In full, for the manual page.
  const char* manual;
  // Takes the option, as `option` was written, and its value into `o`; a usage error, or none.
  std::string (*take)(Options& o, const std::string& option, const std::string& value);
};

// Runs a command on one FILE.
using RunCommand = void (*)(const Options& o, const engine::Input& input,
                            const engine::Context& context, Report& report, Summary& summary);

struct CommandSpec {
  const char* name;
  const char* operand;
  // For the program's help and the completions, and in full for the command's help.
  const char* brief;
  const char* summary;
  // In full, for the manual page.
  const char* manual;
  // The options of its own, in the order its help shows them.
  std::vector<std::string_view> options;
  bool readsStandardInput;
  RunCommand run;
};

const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(std::string_view name);

// Every option: the commands' own first, then the common ones, then the program's.
const std::vector<OptionSpec>& AllOptions();
// The option written as `option`, by its long or its short name; none for another.
const OptionSpec* FindOption(std::string_view option);
// The options every command takes, besides its own, in the order the help shows them.
std::vector<const OptionSpec*> CommonOptions();

// The option and its value as the help shows them: "-j, --jobs N".
std::string OptionLabel(const OptionSpec& option);

}  // namespace logsifter::batch
