#include "batch/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "batch/command_table.h"
#include "engine/engine.h"
#include "engine/line_filter.h"

namespace logsifter::batch {

namespace {

// "  --date-chars A-B   the record date: ...", each further line of the help under the first.
std::string OptionHelp(const OptionSpec& option) {
  char label[64];
  // Two spaces and a field of 19 make 21 columns, the same as the indent of further lines below;
  // change both together. A label over 19 characters pushes its text to the right.
  std::snprintf(label, sizeof label, "  %-19s", OptionLabel(option).c_str());
  std::string text = label;
  for (const char c : std::string_view(option.help)) {
    text += c;
    if (c == '\n') text += std::string(21, ' ');
  }
  return text + "\n";
}

// A command's operands as its usage shows them: one FILE or more, or what else it takes.
std::string OperandsOf(const CommandSpec& spec) {
  return std::string(spec.operand) + (std::string_view(spec.operand) == "FILE" ? "..." : "");
}

// A number of lines, 1 or more.
bool TakeLineNumber(const std::string& text, int64_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= 1;
}

std::string OptionNotTaken(const std::vector<std::string>& given, const CommandSpec& spec) {
  for (const std::string& option : given) {
    if (std::find(spec.options.begin(), spec.options.end(), option) == spec.options.end())
      return std::string(spec.name) + " takes no " + option;
  }
  return {};
}

// lines FILE FROM [COUNT].
Parsed TakeLineNumbers(Parsed parsed, const std::vector<std::string>& operands,
                       const std::vector<std::string>& given, const CommandSpec& spec) {
  Options& o = parsed.options;
  if (operands.size() < 3 || operands.size() > 4) return {o, "lines takes FILE FROM [COUNT]"};
  if (!TakeLineNumber(operands[2], o.from)) return {o, "FROM is a line number, 1 or more"};
  if (operands.size() == 4 && !TakeLineNumber(operands[3], o.count))
    return {o, "COUNT is a number of lines, 1 or more"};
  if (o.count - 1 > std::numeric_limits<int64_t>::max() - o.from)
    return {o, "FROM and COUNT reach past the last line number there can be, " +
                   std::to_string(std::numeric_limits<int64_t>::max())};
  if (operands[1] == "-") return {o, "lines cannot read standard input"};
  o.files = {operands[1]};
  if (std::string error = OptionNotTaken(given, spec); !error.empty()) return {o, error};
  return parsed;
}

// find FILE TEXT.
Parsed TakeSought(Parsed parsed, const std::vector<std::string>& operands,
                  const std::vector<std::string>& given, const CommandSpec& spec) {
  Options& o = parsed.options;
  if (operands.size() != 3) return {o, "find takes FILE TEXT"};
  if (operands[1] == "-") return {o, "find cannot read standard input"};
  o.files = {operands[1]};
  o.sought = operands[2];
  if (std::string error = OptionNotTaken(given, spec); !error.empty()) return {o, error};
  const std::string problem =
      engine::FilterProblem({.text = o.sought, .regex = o.regex, .matchCase = !o.ignoreCase});
  if (!problem.empty()) return {o, "the regular expression is wrong: " + problem};
  return parsed;
}

// "--" and what follows are operands: a FILE named "--json" asks for nothing.
bool JsonAsked(const std::vector<std::string>& args) {
  const auto operandsStart = std::find(args.begin(), args.end(), "--");
  return std::find(args.begin(), operandsStart, "--json") != operandsStart;
}

// "-j, --jobs" as the parser names an option.
std::string ParserNames(const OptionSpec& spec) {
  return *spec.shortName ? std::string(spec.shortName) + "," + spec.name : spec.name;
}

// Every option of the table, each taken by its own rule into `o`; the first rule refused is kept
// in `refused`. Options stand anywhere, before the command or after it: the command falls through
// to these.
void AddOptions(CLI::App& parser, Options& o, std::string& refused) {
  for (const OptionSpec& spec : AllOptions()) {
    const auto take = [&o, &refused, &spec](const std::string& value) {
      std::string error = spec.take(o, spec.name, value);
      if (refused.empty()) refused = std::move(error);
    };
    if (!*spec.value) {
      parser.add_flag_callback(ParserNames(spec), [take] { take(""); });
    } else {
      parser.add_option_function<std::string>(ParserNames(spec), take)
          ->type_name(spec.value)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
}

// What the parser could not place: an option of no command, or a word where a command belongs.
std::string NotPlaced(const std::vector<std::string>& remaining, bool commandGiven) {
  for (const std::string& arg : remaining) {
    if (arg.starts_with("-") && arg != "-") return "unknown option '" + arg + "'";
  }
  if (!remaining.empty() && !commandGiven) return "unknown command '" + remaining[0] + "'";
  return {};
}

// The parser's own words for a value missing: "--jobs: 1 required N missing".
std::string ParserError(const CLI::ParseError& error) {
  const std::string text = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && text.find(':') != std::string::npos)
    return "option '" + text.substr(0, text.find(':')) + "' needs a value";
  return text;
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& o = parsed.options;
  // As many jobs as the processors this process may run on, not those of the machine.
  o.jobs = engine::UsableProcessors();
  o.json = JsonAsked(args);
  // The help is the table's, not the parser's.
  CLI::App parser("logsifter-batch");
  parser.set_help_flag();
  parser.allow_extras();
  // A command's name after the command is an operand: a FILE may be called "lines".
  parser.require_subcommand(0, 1);
  std::string refused;
  AddOptions(parser, o, refused);
  std::vector<std::string> operands;
  for (const CommandSpec& spec : Commands()) {
    CLI::App* command = parser.add_subcommand(spec.name);
    command->set_help_flag();
    command->fallthrough();
    command->add_option("operands", operands);
  }
  // A usage error names the usage of the command given, wherever it stands.
  const auto usageError = [&](std::string error) {
    const auto named = std::find_if(args.begin(), args.end(),
                                    [](const std::string& arg) { return FindCommand(arg); });
    if (o.command.empty() && named != args.end()) o.command = *named;
    return Parsed{o, std::move(error)};
  };
  try {
    // The parser takes the words last first.
    parser.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::ParseError& error) {
    return usageError(ParserError(error));
  }
  const std::vector<CLI::App*> commands = parser.get_subcommands();
  if (!commands.empty()) o.command = commands[0]->get_name();
  if (std::string error = NotPlaced(parser.remaining(), !commands.empty()); !error.empty())
    return usageError(error);
  if (!refused.empty()) return usageError(refused);
  if (o.help || o.version) return parsed;
  const CommandSpec* spec = FindCommand(o.command);
  if (!spec) return {o, "no command given"};
  std::vector<std::string> given;
  for (const OptionSpec& option : AllOptions()) {
    if (option.scope == OptionSpec::kCommand && parser.count(option.name) > 0)
      given.push_back(option.name);
  }
  operands.insert(operands.begin(), o.command);
  if (o.command == "lines") return TakeLineNumbers(parsed, operands, given, *spec);
  if (o.command == "find") return TakeSought(parsed, operands, given, *spec);
  if (operands.size() < 2) return {o, o.command + " takes one FILE or more"};
  o.files.assign(operands.begin() + 1, operands.end());
  if (std::string error = OptionNotTaken(given, *spec); !error.empty()) return {o, error};
  const bool standardInput = std::find(o.files.begin(), o.files.end(), "-") != o.files.end();
  if (standardInput && o.files.size() > 1) return {o, "'-' is read alone, not with other FILEs"};
  if (standardInput && !spec->readsStandardInput)
    return {o, o.command + " cannot read standard input"};
  if (standardInput && o.name.empty()) return {o, "reading standard input needs --name NAME"};
  if (!standardInput && !o.name.empty()) return {o, "--name is for standard input ('-') only"};
  return parsed;
}

std::string UsageText(const std::string& command) {
  if (const CommandSpec* spec = FindCommand(command)) {
    return "usage: logsifter-batch " + command + " [OPTIONS] " + OperandsOf(*spec) + "\n" +
           "'logsifter-batch " + command + " --help' tells its options.\n";
  }
  return "usage: logsifter-batch [OPTIONS] COMMAND FILE...\n"
         "       logsifter-batch COMMAND --help\n"
         "       logsifter-batch --help | --version\n";
}

std::string HelpText(const std::string& command) {
  if (const CommandSpec* spec = FindCommand(command)) {
    std::string text = "usage: logsifter-batch " + command + " [OPTIONS] " + OperandsOf(*spec) +
                       "\n\n" + spec->summary + ".\n";
    if (spec->readsStandardInput) text += "FILE '-' is standard input (with --name).\n";
    text += "\noptions:\n";
    for (const std::string_view option : spec->options) text += OptionHelp(*FindOption(option));
    for (const OptionSpec* option : CommonOptions()) text += OptionHelp(*option);
    return text;
  }
  std::string text = UsageText() +
                     "\nRuns one command of Logsifter on each FILE, without a window, writing "
                     "the files the\nwindow writes, several FILEs at once. A .gz or .zst FILE is "
                     "read as the log it holds.\n\ncommands:\n";
  for (const CommandSpec& spec : Commands()) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-12s %s\n", spec.name, spec.brief);
    text += line;
  }
  text +=
      "\n'logsifter-batch COMMAND --help' tells a command's options.\n"
      "Data goes to standard output; messages, log lines and progress to standard error, as\n"
      "'logsifter-batch: FILE: text'. SIGINT and SIGTERM stop a command at its next line,\n"
      "keeping nothing partial.\n"
      "\nexit status, the worst of the FILEs': 0 done; 1 a file or list error; 2 wrong usage;\n"
      "130 or 143 stopped by SIGINT or SIGTERM.\n";
  return text;
}

}  // namespace logsifter::batch
