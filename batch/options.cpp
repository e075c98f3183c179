#include "batch/options.h"

#include <algorithm>
#include <charconv>

namespace batch {

namespace {

// The options each command takes, besides -h, --help and --quiet.
struct CommandSpec {
  const char* name;
  const char* operand;
  const char* brief;
  const char* summary;
  std::vector<std::string> options;
  bool readsStandardInput;
};

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"preview",
       "FILE",
       "the first 50 lines of FILE and its size",
       "the first 50 lines of FILE and its size, on standard output",
       {"--output-dir"},
       false},
      {"split-date",
       "FILE",
       "one file per run of record dates, and the date list",
       "one file per run of record dates (FILE_DATE.csv, FILE_Null.csv) and the date list\n"
       "FILE_ClassDate.csv",
       {"--date-chars", "--name", "--output-dir", "--json"},
       true},
      {"key-index",
       "FILE",
       "the sorted list of the distinct ID keys of FILE",
       "the sorted list of the distinct ID keys of FILE, FILE_SortID.csv",
       {"--key-chars", "--name", "--output-dir", "--json"},
       true},
      {"extract",
       "FILE",
       "one file per key listed; files that exist are skipped",
       "one file per key of the ID list of FILE, or of --list LISTFILE; keys whose file exists\n"
       "are skipped, so that a run that was stopped is finished by running it again",
       {"--key-chars", "--list", "--output-dir", "--json"},
       false},
      {"error-split",
       "FILE",
       "clean records (beginning with M) and all others, apart",
       "after the first line, lines beginning with M to FILE_New.csv, all others to\n"
       "FILE_Err.csv",
       {"--name", "--output-dir", "--json"},
       true},
      {"stage",
       "FILE",
       "the stage of FILE and the commands it offers",
       "the stage of FILE and the commands it offers, on standard output",
       {"--output-dir"},
       false},
  };
  return commands;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& spec : Commands()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

const char* OptionHelp(const std::string& option) {
  if (option == "--date-chars")
    return "  --date-chars A-B   the record date: characters A to B (default 15-24)\n";
  if (option == "--key-chars")
    return "  --key-chars A-B    the ID key: characters A to B (default 1-24)\n";
  if (option == "--list")
    return "  --list LISTFILE    the keys to extract, a list as key-index writes it\n";
  if (option == "--name") {
    return "  --name NAME        with FILE '-': the name the outputs derive from\n";
  }
  if (option == "--output-dir") {
    return "  --output-dir DIR   write the outputs in DIR, named as beside FILE\n";
  }
  if (option == "--json") {
    return "  --json             print a summary object on standard output when done\n";
  }
  return "";
}

bool TakesValue(const std::string& option) {
  return option == "--date-chars" || option == "--key-chars" || option == "--list" ||
         option == "--name" || option == "--output-dir";
}

// "A-B" with 1 <= A <= B: characters A to B, counted in UTF-16 units from 1.
bool ParseCharacters(const std::string& text, records::Utf16Units& start,
                     records::Utf16Units& length) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) return false;
  int first = 0, last = 0;
  const char* end = text.data() + text.size();
  const auto a = std::from_chars(text.data(), text.data() + dash, first);
  const auto b = std::from_chars(text.data() + dash + 1, end, last);
  if (a.ec != std::errc() || a.ptr != text.data() + dash || b.ec != std::errc() || b.ptr != end)
    return false;
  if (first < 1 || last < first) return false;
  start = {first};
  length = {int64_t(last) - first + 1};
  return true;
}

std::string Apply(Options& o, const std::string& option, const std::string& value) {
  if (option == "--list") {
    o.list = value;
  } else if (option == "--name") {
    o.name = value;
  } else if (option == "--output-dir") {
    o.outputDir = value;
  } else if (option == "--date-chars") {
    if (!ParseCharacters(value, o.layout.dateStart, o.layout.dateLength))
      return "--date-chars takes A-B, with 1 <= A <= B";
  } else if (option == "--key-chars") {
    if (!ParseCharacters(value, o.layout.keyStart, o.layout.keyLength))
      return "--key-chars takes A-B, with 1 <= A <= B";
  }
  return {};
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& o = parsed.options;
  std::vector<std::string> operands;
  std::vector<std::string> given;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--json") {
      given.push_back(arg);
      o.json = true;
    } else {
      const auto equals = arg.find('=');
      const std::string option = arg.substr(0, equals);
      if (!TakesValue(option)) return {o, "unknown option '" + arg + "'"};
      std::string value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return {o, "option '" + option + "' needs a value"};
      }
      given.push_back(option);
      if (std::string error = Apply(o, option, value); !error.empty()) return {o, error};
    }
  }
  if (!operands.empty()) o.command = operands[0];
  const CommandSpec* spec = o.command.empty() ? nullptr : FindCommand(o.command);
  if (!o.command.empty() && !spec) return {o, "unknown command '" + o.command + "'"};
  if (o.help || o.version) return parsed;
  if (!spec) return {o, "no command given"};
  if (operands.size() != 2) return {o, o.command + " takes one FILE"};
  o.file = operands[1];
  for (const std::string& option : given) {
    if (std::find(spec->options.begin(), spec->options.end(), option) == spec->options.end())
      return {o, o.command + " takes no " + option};
  }
  if (o.file == "-" && !spec->readsStandardInput)
    return {o, o.command + " cannot read standard input"};
  if (o.file == "-" && o.name.empty()) return {o, "reading standard input needs --name NAME"};
  if (o.file != "-" && !o.name.empty()) return {o, "--name is for standard input ('-') only"};
  return parsed;
}

std::string UsageText() {
  return "usage: logsifter-batch [OPTIONS] COMMAND FILE\n"
         "       logsifter-batch COMMAND --help\n"
         "       logsifter-batch --help | --version\n";
}

std::string HelpText(const std::string& command) {
  if (const CommandSpec* spec = FindCommand(command)) {
    std::string text = "usage: logsifter-batch " + command + " [OPTIONS] " + spec->operand +
                       "\n\n" + spec->summary + ".\n";
    if (spec->readsStandardInput) text += "FILE '-' is standard input (with --name).\n";
    text += "\noptions:\n";
    for (const std::string& option : spec->options) text += OptionHelp(option);
    text +=
        "  -q, --quiet        no progress and no log lines; errors only\n"
        "  -h, --help         this help\n";
    return text;
  }
  std::string text = UsageText() +
                     "\nRuns one command of Logsifter on FILE, without a window, writing the "
                     "files the window\nwrites. A .gz or .zst FILE is read as the log it "
                     "holds.\n\ncommands:\n";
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
      "\nexit status: 0 done; 1 a file or list error; 2 wrong usage; 130 or 143 stopped by\n"
      "SIGINT or SIGTERM.\n";
  return text;
}

}  // namespace batch
