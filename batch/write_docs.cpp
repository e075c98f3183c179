// Writes logsifter-batch's shell completions and the commands and options of its manual page from
// the program's own table of commands and options, at build time.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "batch/command_table.h"

namespace {

using logsifter::batch::AllOptions;
using logsifter::batch::Commands;
using logsifter::batch::CommandSpec;
using logsifter::batch::FindOption;
using logsifter::batch::OptionSpec;
using logsifter::batch::ValueKind;

// The separator goes in front of a word once there is text before it, so an empty list gives an
// empty string, and "-a" and "-b" with "|" give "-a|-b".
std::string Joined(const std::vector<std::string>& words, const std::string& between = " ") {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
  return text;
}

// The commands that take `option` as their own.
std::vector<std::string> CommandsTaking(const OptionSpec& option) {
  std::vector<std::string> names;
  for (const CommandSpec& command : Commands()) {
    for (const std::string_view own : command.options) {
      // The comparison is by content, and with the long name, so the entries in a command's option
      // list have to be long names.
      if (own == option.name) names.emplace_back(command.name);
    }
  }
  return names;
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const CommandSpec& command : Commands()) names.emplace_back(command.name);
  return names;
}

// The option's names as a shell lists them: "-j --jobs".
std::string Spellings(const OptionSpec& option) {
  // An option without a short name has an empty string there, not a null pointer: the first
  // character is read without a check.
  return *option.shortName ? std::string(option.shortName) + " " + option.name : option.name;
}

void WriteBash() {
  std::vector<std::string> files, folders, free, common, program;
  // Options are sorted by what may follow them. One that takes no value enters none of the first
  // three lists, so completion after it goes on as after any other word.
  for (const OptionSpec& option : AllOptions()) {
    const std::string names = Spellings(option);
    if (option.kind == ValueKind::kFile || option.kind == ValueKind::kName)
      files.push_back(option.name);
    if (option.kind == ValueKind::kFolder) folders.push_back(option.name);
    if (option.kind == ValueKind::kNumber || option.kind == ValueKind::kCharacters) {
      free.push_back(*option.shortName ? std::string(option.shortName) + "|" + option.name
                                       : std::string(option.name));
    }
    // Common options are offered whether or not a command has been typed; those of the program
    // only while the script has found none.
    if (option.scope == OptionSpec::kCommon) common.push_back(names);
    if (option.scope == OptionSpec::kProgram) program.push_back(names);
  }
  // The script looks at the previous word first, so an option's value is completed as such before
  // commands are considered. It then searches the words between the program's name and the cursor
  // for a command; the spaces put around both sides of that test make it match whole names only.
  // Reading compgen's lines with mapfile keeps a file name with spaces in one piece.
  std::cout << "# Completion of logsifter-batch's commands, options and files.\n"
               "_logsifter_batch() {\n"
               "  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}\n"
               "  local commands=\""
            << Joined(CommandNames())
            << "\"\n"
               "  case $previous in\n"
               "    "
            << Joined(files, "|")
            << ") mapfile -t COMPREPLY < <(compgen -f -- \"$current\"); return ;;\n"
               "    "
            << Joined(folders, "|")
            << ") mapfile -t COMPREPLY < <(compgen -d -- \"$current\"); return ;;\n"
               "    "
            << Joined(free, "|")
            << ") return ;;\n"
               "  esac\n"
               "  local command=\"\" word\n"
               "  for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
               "    [[ \" $commands \" == *\" $word \"* ]] && command=$word\n"
               "  done\n"
               "  if [[ $current == -* ]]; then\n"
               "    local options=\""
            << Joined(common)
            << "\"\n"
               "    case $command in\n"
               "      \"\") options=\"$options "
            << Joined(program) << "\" ;;\n";
  // Each command gets a case arm that adds its own options to the common ones already in the
  // script's variable.
  for (const CommandSpec& command : Commands()) {
    std::vector<std::string> own(command.options.begin(), command.options.end());
    std::cout << "      " << command.name << ") options=\"$options " << Joined(own) << "\" ;;\n";
  }
  // A word that begins with a dash is completed from the options, the first other word from the
  // commands, and later ones from files. The filenames setting at the end has the shell treat
  // results as paths, quoting special characters and marking folders with a slash.
  std::cout << "    esac\n"
               "    COMPREPLY=($(compgen -W \"$options\" -- \"$current\"))\n"
               "  elif [[ -z $command ]]; then\n"
               "    COMPREPLY=($(compgen -W \"$commands\" -- \"$current\"))\n"
               "  else\n"
               "    mapfile -t COMPREPLY < <(compgen -f -- \"$current\")\n"
               "  fi\n"
               "}\n"
               "complete -o filenames -F _logsifter_batch logsifter-batch\n";
}

// An option as zsh's _arguments takes it: its names, its words, what its value is.
std::string ZshOption(const OptionSpec& option) {
  // For -j and --jobs with the brief "runs" and a number as value, the result is '(-j
  // --jobs)'{-j,--jobs}'[runs]:number'. The group in parentheses stops zsh from offering either
  // name once one is given. The braces stand outside the quotes so that the shell expands them
  // into two specifications.
  std::string text = *option.shortName ? "'(" + Spellings(option) + ")'{" + option.shortName + "," +
                                             option.name + "}'[" + option.brief + "]"
                                       : "'" + std::string(option.name) + "[" + option.brief + "]";
  // The text after the first colon describes the value. Where a second colon follows, it names the
  // function that completes it, and -/ limits _files to folders. The quote opened above is closed
  // only after this.
  switch (option.kind) {
    case ValueKind::kNone:
      break;
    case ValueKind::kNumber:
      text += ":number";
      break;
    case ValueKind::kCharacters:
      text += ":A-B";
      break;
    case ValueKind::kName:
      text += ":name";
      break;
    case ValueKind::kFile:
      text += ":file:_files";
      break;
    case ValueKind::kFolder:
      text += ":folder:_files -/";
      break;
  }
  return text + "'";
}

void WriteZsh() {
  std::cout << "#compdef logsifter-batch\n"
               "# Completion of logsifter-batch's commands, options and files.\n"
               "_logsifter_batch() {\n"
               "  local -a commands common\n"
               "  commands=(\n";
  for (const CommandSpec& command : Commands())
    std::cout << "    '" << command.name << ":" << command.brief << "'\n";
  std::cout << "  )\n  common=(\n";
  std::vector<std::string> program;
  for (const OptionSpec& option : AllOptions()) {
    if (option.scope == OptionSpec::kCommon) std::cout << "    " << ZshOption(option) << "\n";
    // Before a command is typed both common and program options apply, so this list takes in both,
    // while the array written above holds the common ones alone.
    if (option.scope != OptionSpec::kCommand) program.push_back(ZshOption(option));
  }
  std::cout << "  )\n"
               "  if (( CURRENT == 2 )); then\n"
               "    _describe -t commands 'command' commands\n"
               "    _arguments "
            << Joined(program)
            << "\n"
               "    return\n"
               "  fi\n"
               "  case $words[2] in\n";
  // FindOption's result is dereferenced unchecked, so every name in a command's option list must
  // be in the option table. Each option starts with the line continuation that joins it to the one
  // before, and the file pattern closes the chain without leaving a backslash at the end.
  for (const CommandSpec& command : Commands()) {
    std::cout << "    " << command.name << ")\n      _arguments $common";
    for (const std::string_view own : command.options)
      std::cout << " \\\n        " << ZshOption(*FindOption(own));
    std::cout << " \\\n        '*:file:_files' ;;\n";
  }
  // The completion system loads the file as the body of the function on first use, so the last
  // line has to call the function just defined for that first completion to give results.
  std::cout << "  esac\n"
               "}\n"
               "_logsifter_batch \"$@\"\n";
}

void WriteFish() {
  std::cout << "# Completion of logsifter-batch's commands, options and files.\n"
               "set -l commands "
            << Joined(CommandNames()) << "\n";
  // The condition is in double quotes, so fish puts the command names in when the script is read,
  // and it does not depend on the local variable later. File names are held back until a command
  // has been typed.
  for (const CommandSpec& command : Commands()) {
    std::cout << "complete -c logsifter-batch -f -n \"not __fish_seen_subcommand_from $commands\""
              << " -a " << command.name << " -d '" << command.brief << "'\n";
  }
  for (const OptionSpec& option : AllOptions()) {
    // An empty condition means the option is offered everywhere. Among the common options that
    // holds for --help alone; the others wait for a command.
    std::string when;
    if (option.scope == OptionSpec::kProgram)
      when = " -n \"not __fish_seen_subcommand_from $commands\"";
    if (option.scope == OptionSpec::kCommon && std::string(option.name) != "--help")
      when = " -n \"__fish_seen_subcommand_from $commands\"";
    if (option.scope == OptionSpec::kCommand)
      when = " -n \"__fish_seen_subcommand_from " + Joined(CommandsTaking(option)) + "\"";
    // The pointer offsets skip the dashes, since fish wants bare names: -j becomes -s j and --jobs
    // becomes -l jobs. The table's names must therefore begin with one and two dashes.
    std::string names = *option.shortName ? std::string(" -s ") + (option.shortName + 1) : "";
    names += std::string(" -l ") + (option.name + 2);
    std::string value;
    // Both -r and -x demand a value, but -x also suppresses file names, so folders are supplied by
    // a function of fish's own and other kinds get no suggestions.
    switch (option.kind) {
      case ValueKind::kNone:
        break;
      case ValueKind::kFile:
        value = " -r -F";
        break;
      case ValueKind::kFolder:
        value = " -x -a '(__fish_complete_directories)'";
        break;
      default:
        value = " -x";
        break;
    }
    std::cout << "complete -c logsifter-batch" << when << names << value << " -d '" << option.brief
              << "'\n";
  }
}

// Text for roff: no request at a line's start, minus signs as such.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // roff takes a dot or an apostrophe at the start of a line for a request, so the zero-width \&
  // goes before it. Only the first character of the text is looked at.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The order of the three lines is fixed by .TP, which makes the next line the tag and indents the
// text after it.
std::string ManualCommands() {
  std::string text;
  for (const CommandSpec& command : Commands())
    text += ".TP\n.B " + Roff(command.name) + "\n" + Roff(command.manual) + "\n";
  return text;
}

std::string ManualOptions() {
  const size_t commandCount = Commands().size();
  std::string text;
  for (const OptionSpec& option : AllOptions()) {
    text += ".TP\n";
    // The macros alternate fonts between arguments: .BR \-j ", " \-\-jobs " N" sets both names
    // bold and the comma and value in roman. With a long name alone, .BI sets the value in
    // italics. The blank inside the quotes separates name and value, as the macro joins its
    // arguments without space.
    if (*option.shortName) {
      text += ".BR " + Roff(option.shortName) + " \", \" " + Roff(option.name);
      if (*option.value) text += " \" " + std::string(option.value) + "\"";
    } else if (*option.value) {
      text += ".BI " + Roff(option.name) + " \" " + option.value + "\"";
    } else {
      text += ".B " + Roff(option.name);
    }
    text += "\n";
    // An option of some commands only says which.
    const std::vector<std::string> taking = CommandsTaking(option);
    // An option that every command takes gets no list of names, which would tell the reader
    // nothing.
    if (option.scope == OptionSpec::kCommand && taking.size() < commandCount)
      text += "(" + Roff(Joined(taking, ", ")) + ") ";
    text += Roff(option.manual) + "\n";
  }
  return text;
}

// The manual page: the template with its lines @COMMANDS@ and @OPTIONS@ written out.
int WriteManual(const char* templateFile) {
  std::ifstream in(templateFile);
  if (!in) {
    std::cerr << "write_docs: cannot read " << templateFile << "\n";
    return 1;
  }
  // A placeholder must fill its line exactly; with a blank beside it, the line is copied as
  // ordinary text. The generated sections end in a newline of their own, so only copied lines get
  // one added.
  for (std::string line; std::getline(in, line);) {
    if (line == "@COMMANDS@")
      std::cout << ManualCommands();
    else if (line == "@OPTIONS@")
      std::cout << ManualOptions();
    else
      std::cout << line << "\n";
  }
  return 0;
}

}  // namespace

// Text goes to standard output and complaints to standard error, so redirected output holds only
// the document. The status is 0 when written, 1 when the template cannot be opened and 2 for wrong
// usage, which includes man without a template.
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "bash") return WriteBash(), 0;
  if (what == "zsh") return WriteZsh(), 0;
  if (what == "fish") return WriteFish(), 0;
  if (what == "man" && argc > 2) return WriteManual(argv[2]);
  std::cerr << "usage: write_docs bash | zsh | fish | man TEMPLATE\n";
  return 2;
}
