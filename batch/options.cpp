#include "batch/options.h"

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

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& o = parsed.options;
  // As many jobs as the processors this process may run on, not those of the machine.
  o.jobs = engine::UsableProcessors();
  std::vector<std::string> operands;
  std::vector<std::string> given;
  // A usage error names the usage of the command given, wherever it stands.
  const auto usageError = [&](std::string error) {
    const auto named = std::find_if(args.begin(), args.end(),
                                    [](const std::string& arg) { return FindCommand(arg); });
    if (o.command.empty() && named != args.end()) o.command = *named;
    return Parsed{o, std::move(error)};
  };
  const auto isNumber = [](std::string_view arg) {
    return arg.size() > 1 &&
           std::all_of(arg.begin() + 1, arg.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-1" is a number given, told wrong where a number is looked at, not an option.
    if (optionsEnded || arg == "-" || !arg.starts_with("-") || isNumber(arg)) {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Short flags bundle: -qv is -q -v.
    if (!arg.starts_with("--") && arg.size() > 2 && !FindOption(arg) &&
        std::all_of(arg.begin() + 1, arg.end(), [](char flag) {
          const OptionSpec* spec = FindOption(std::string{'-', flag});
          return spec && !*spec->value;
        })) {
      for (const char flag : arg.substr(1)) {
        const std::string option{'-', flag};
        const OptionSpec* spec = FindOption(option);
        if (spec->scope == OptionSpec::kCommand) given.push_back(spec->name);
        if (std::string error = spec->take(o, option, ""); !error.empty()) return usageError(error);
      }
      continue;
    }
    // A value follows the option, is joined to it by "=", or to a short option directly: -j4.
    const bool isShort = !arg.starts_with("--");
    const auto equals = isShort ? std::string::npos : arg.find('=');
    const OptionSpec* alone = FindOption(arg);
    const OptionSpec* joined = isShort && arg.size() > 2 ? FindOption(arg.substr(0, 2)) : nullptr;
    const bool attached = joined && *joined->value;
    const std::string option = alone ? arg : attached ? arg.substr(0, 2) : arg.substr(0, equals);
    const OptionSpec* spec = alone ? alone : attached ? joined : FindOption(option);
    const bool takesValue = spec && *spec->value;
    if (!spec || (!takesValue && option != arg)) return usageError("unknown option '" + arg + "'");
    std::string value;
    if (!takesValue) {
      // takes none
    } else if (attached) {
      value = arg.substr(2);
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return usageError("option '" + option + "' needs a value");
    }
    if (spec->scope == OptionSpec::kCommand) given.push_back(spec->name);
    if (std::string error = spec->take(o, option, value); !error.empty()) return usageError(error);
  }
  if (!operands.empty()) o.command = operands[0];
  const CommandSpec* spec = o.command.empty() ? nullptr : FindCommand(o.command);
  if (!o.command.empty() && !spec) return {o, "unknown command '" + o.command + "'"};
  if (o.help || o.version) return parsed;
  if (!spec) return {o, "no command given"};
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
