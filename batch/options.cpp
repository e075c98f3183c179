#include "batch/options.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace logsifter::batch {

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
       {"--output-dir", "--json"},
       false},
      {"split-date",
       "FILE",
       "one file per run of record dates, and the date list",
       "one file per run of record dates (FILE_DATE.csv, FILE_Null.csv) and the date list\n"
       "FILE_ClassDate.csv",
       {"--date-chars", "--name", "--output-dir", "--json", "--again"},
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
       {"--output-dir", "--json"},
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
  if (option == "--again") {
    return "  --again            split a log split into these date files before again,\n"
           "                     appending its lines a second time\n";
  }
  if (option == "--json") {
    return "  --json             print a summary object on standard output when done, one line\n"
           "                     a FILE\n";
  }
  return "";
}

bool TakesValue(const std::string& option) {
  return option == "--date-chars" || option == "--key-chars" || option == "--list" ||
         option == "--name" || option == "--output-dir" || option == "-j" || option == "--jobs";
}

size_t Processors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

// "A-B" with 1 <= A <= B: characters A to B, counted in UTF-16 units from 1.
bool ParseCharacters(const std::string& text, engine::Utf16Units& start,
                     engine::Utf16Units& length) {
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
  } else if (option == "-j" || option == "--jobs") {
    size_t jobs = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
    if (error != std::errc() || end != value.data() + value.size() || jobs < 1)
      return option + " takes a number of files worked at once, 1 or more";
    o.jobs = jobs;
  }
  return {};
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  Options& o = parsed.options;
  o.jobs = Processors();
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
    } else if (arg == "-v" || arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--json") {
      given.push_back(arg);
      o.json = true;
    } else if (arg == "--again") {
      given.push_back(arg);
      o.again = true;
    } else {
      const auto equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
      // -jN as well as -j N.
      const bool attached = arg.starts_with("-j") && arg.size() > 2;
      const std::string option = attached ? "-j" : arg.substr(0, equals);
      if (!TakesValue(option)) return {o, "unknown option '" + arg + "'"};
      std::string value;
      if (attached) {
        value = arg.substr(2);
      } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return {o, "option '" + option + "' needs a value"};
      }
      if (option != "-j" && option != "--jobs") given.push_back(option);
      if (std::string error = Apply(o, option, value); !error.empty()) return {o, error};
    }
  }
  if (!operands.empty()) o.command = operands[0];
  const CommandSpec* spec = o.command.empty() ? nullptr : FindCommand(o.command);
  if (!o.command.empty() && !spec) return {o, "unknown command '" + o.command + "'"};
  if (o.help || o.version) return parsed;
  if (!spec) return {o, "no command given"};
  if (operands.size() < 2) return {o, o.command + " takes one FILE or more"};
  o.files.assign(operands.begin() + 1, operands.end());
  for (const std::string& option : given) {
    if (std::find(spec->options.begin(), spec->options.end(), option) == spec->options.end())
      return {o, o.command + " takes no " + option};
  }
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
    return "usage: logsifter-batch " + command + " [OPTIONS] " + spec->operand + "...\n" +
           "'logsifter-batch " + command + " --help' tells its options.\n";
  }
  return "usage: logsifter-batch [OPTIONS] COMMAND FILE...\n"
         "       logsifter-batch COMMAND --help\n"
         "       logsifter-batch --help | --version\n";
}

std::string HelpText(const std::string& command) {
  if (const CommandSpec* spec = FindCommand(command)) {
    std::string text = "usage: logsifter-batch " + command + " [OPTIONS] " + spec->operand +
                       "...\n\n" + spec->summary + ".\n";
    if (spec->readsStandardInput) text += "FILE '-' is standard input (with --name).\n";
    text += "\noptions:\n";
    for (const std::string& option : spec->options) text += OptionHelp(option);
    text +=
        "  -j, --jobs N       work N FILEs at once (default: the number of processors)\n"
        "  -v, --verbose      a line for every file written\n"
        "  -q, --quiet        no progress, notices or summary; errors only\n"
        "  -h, --help         this help\n";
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
