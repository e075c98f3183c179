/*
 * Holds the command line of logsifter-batch as data: a table of options, a table of commands, and
 * the lookups by name over them. An option's row carries the function that checks its value and
 * stores it in Options, handing back an empty string when the value is accepted and the text of a
 * usage error when it is not. A command's row carries the names of the options it takes and the
 * function that runs it on one FILE. The tables are tied by those names, so an option renamed in
 * one must be renamed in the other. Both are built at their first use and stay unchanged, and the
 * lookups hand out pointers into them.
 */
#include "batch/command_table.h"

#include <algorithm>
#include <charconv>

#include "batch/commands.h"

namespace logsifter::batch {

namespace {

// "A-B" with 1 <= A <= B: characters A to B, counted in UTF-16 units from 1.
bool ParseCharacters(const std::string& text, engine::Utf16Units& start,
                     engine::Utf16Units& length) {
  // The first dash divides the text, so a leading minus leaves nothing before it: "-5-9" gives an
  // empty first number, which fails to parse. A second dash goes to the second number: "5--3"
  // reads as 5 and -3, and the range test below refuses it.
  const auto dash = text.find('-');
  if (dash == std::string::npos) return false;
  // from_chars leaves its target as it was when it fails, so both start from a known value. It
  // takes no leading blank or plus sign and does not depend on the locale.
  int first = 0, last = 0;
  const char* end = text.data() + text.size();
  const auto a = std::from_chars(text.data(), text.data() + dash, first);
  const auto b = std::from_chars(text.data() + dash + 1, end, last);
  // Each number must fill its side of the dash entirely: "1-24x" stops at the x, short of the end,
  // and is refused. A missing number, as in "5-", and one too large for an int come back as an
  // error code.
  if (a.ec != std::errc() || a.ptr != text.data() + dash || b.ec != std::errc() || b.ptr != end)
    return false;
  // Positions count from 1, so 0 is refused, and so is a reversed range such as "24-15". The
  // outputs are written only past this point, so a refused text leaves the caller's start and
  // length as they were.
  if (first < 1 || last < first) return false;
  start = {first};
  // Both ends belong to the range, hence the 1 added: "15-24" gives start 15 and length 24 - 15 +
  // 1 = 10, and "7-7" gives length 1.
  length = {int64_t(last) - first + 1};
  return true;
}

// The option's name is written out in the message because this option has a single spelling; the
// parameter that carries the spelling stays unnamed. A refused value leaves the layout as it was.
std::string TakeDateChars(Options& o, const std::string&, const std::string& value) {
  if (ParseCharacters(value, o.layout.dateStart, o.layout.dateLength)) return {};
  return "--date-chars takes A-B, with 1 <= A <= B";
}

// Works as TakeDateChars does, on the key's start and length. The two ranges are not compared with
// each other, so they may overlap, as the defaults named in the help do: 15-24 lies within 1-24.
std::string TakeKeyChars(Options& o, const std::string&, const std::string& value) {
  if (ParseCharacters(value, o.layout.keyStart, o.layout.keyLength)) return {};
  return "--key-chars takes A-B, with 1 <= A <= B";
}

// The message starts with the option as the user typed it, since both -j and --jobs lead here.
// Parsing into an unsigned type makes from_chars refuse "-1" instead of wrapping it to a huge
// number. "4x" fails because the parse stops before the end, "0" parses but falls under the
// minimum, and there is no upper limit here.
std::string TakeJobs(Options& o, const std::string& option, const std::string& value) {
  size_t jobs = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
  if (error != std::errc() || end != value.data() + value.size() || jobs < 1)
    return option + " takes a number of files worked at once, 1 or more";
  // Stored only once the whole value has passed, so an error leaves the earlier number of jobs in
  // place.
  o.jobs = jobs;
  return {};
}

// Takes a flag into the options.
template <bool Options::*Flag>
std::string SetFlag(Options& o, const std::string&, const std::string&) {
  // The member is a template argument, so each flag gets a plain function of the signature that
  // OptionSpec::take needs, without a capture. Giving a flag twice changes nothing more.
  o.*Flag = true;
  return {};
}

// Takes a text value into the options.
template <std::string Options::*Text>
std::string SetText(Options& o, const std::string&, const std::string& value) {
  // The text is stored unchecked, and a later value replaces an earlier one. An option whose value
  // has a rule needs a function of its own, as SetOutputDir is for the folder.
  o.*Text = value;
  return {};
}

// An empty folder would write the outputs beside the input without a word: a usage error.
std::string SetOutputDir(Options& o, const std::string& option, const std::string& value) {
  // Emptiness is the one thing tested; whether the folder exists is not looked at here.
  if (value.empty()) return option + " needs a folder; an empty one names none";
  o.outputDir = value;
  return {};
}

}  // namespace

// The vector is a function's static: built once, at the first call, even when threads race to it,
// and alive until the program exits. Pointers to its rows stay valid because it is const and
// cannot grow.
const std::vector<OptionSpec>& AllOptions() {
  using enum ValueKind;
  // Rows are filled by position, in the order of OptionSpec's fields. Help, brief and manual are
  // neighbours of the same type, so swapping them compiles and shows the wrong text. Defaults such
  // as 15-24 are only words here: changing them does not change what the program does.
  static const std::vector<OptionSpec> options = {
      {"--date-chars", "", "A-B", kCharacters, OptionSpec::kCommand,
       "the record date: characters A to B (default 15-24)", "the record date: characters A to B",
       "The record date is characters A to B (default 15-24).", TakeDateChars},
      {"--key-chars", "", "A-B", kCharacters, OptionSpec::kCommand,
       "the ID key: characters A to B (default 1-24)", "the ID key: characters A to B",
       "The ID key is characters A to B (default 1-24).", TakeKeyChars},
      {"--list", "", "LISTFILE", kFile, OptionSpec::kCommand,
       "the keys to extract, a list as key-index writes it", "the keys to extract",
       "The keys to extract, a list as key-index writes it.", SetText<&Options::list>},
      {"--name", "", "NAME", kName, OptionSpec::kCommand,
       "with FILE '-': the name the outputs derive from",
       "the name the outputs of standard input derive from",
       "With FILE -, which reads standard input: the name the outputs derive from.",
       SetText<&Options::name>},
      {"--output-dir", "", "DIR", kFolder, OptionSpec::kCommand,
       "write the outputs in DIR, named as beside FILE", "write the outputs in DIR",
       "Write the outputs in DIR, named as beside FILE. Every rule for outputs holds there too.",
       SetOutputDir},
      {"--again", "", "", kNone, OptionSpec::kCommand,
       "split-date: split a log split into these date files before whole\n"
       "again, appending its lines a second time; extract: make anew the\n"
       "key files of a date file that changed since, otherwise than by growing",
       "split a log whole again, or make older key files anew",
       "split-date: split a log split into these date files before whole again, appending its "
       "lines a second time, where it would be refused or only its new part split. extract: "
       "make anew the key files made of FILE before it changed otherwise than by growing, which "
       "are otherwise left as they are.",
       SetFlag<&Options::again>},
      {"--json", "", "", kNone, OptionSpec::kCommand,
       "print a JSON object on standard output a line a FILE, failures\nincluded, then one for the "
       "call",
       "a summary object a FILE on standard output",
       "When the command is done, one JSON object a FILE on standard output, in the order "
       "given: command, input, the files written with the lines each holds from this run, the "
       "list and its entries, the lines and bytes read and the seconds taken; for preview the "
       "lines the file has (of the first 50) and its size, for stage the stage and the commands "
       "offered. A FILE that failed has error (code, text, detail) instead, one passed over "
       "passed_over; a last object, call, counts the FILEs done, failed and passed over and sums "
       "the lines, bytes and seconds. A name that is no UTF-8 is given with U+FFFD for each byte "
       "that is none, and its exact bytes in base64 beside it, under the same key ending in "
       "_bytes (input_bytes, name_bytes, list_bytes). A call refused for its usage prints one "
       "call object with its error, the usage as its detail.",
       SetFlag<&Options::json>},
      {"--regex", "-E", "", kNone, OptionSpec::kCommand,
       "find: TEXT is a regular expression (RE2's syntax)", "TEXT is a regular expression",
       "find: TEXT is a regular expression in RE2's syntax, ^ and $ matching at each line's "
       "ends; no match reaches past a line.",
       SetFlag<&Options::regex>},
      {"--ignore-case", "-i", "", kNone, OptionSpec::kCommand, "find: letters match in either case",
       "letters match in either case",
       "find: letters match in either case, Unicode's simple case folding, as the view's find "
       "folds them.",
       SetFlag<&Options::ignoreCase>},
      {"--jobs", "-j", "N", kNumber, OptionSpec::kCommand,
       "work N FILEs at once (default: the processors it may run on)", "FILEs worked at once",
       "Work N FILEs at once (default: the processors the program may run on, its affinity within "
       "its control group's CPU quota). The jobs share those processors: Key index reads a FILE "
       "of a few dozen MiB or more on as many of them as its job has, three or more.",
       TakeJobs},
      {"--verbose", "-v", "", kNone, OptionSpec::kCommand, "a line for every file written",
       "a line for every file written", "A line for every file written (\"Extrating .... NAME\").",
       SetFlag<&Options::verbose>},
      {"--quiet", "-q", "", kNone, OptionSpec::kCommon,
       "no progress, notices or summary; errors only", "errors only",
       "No progress, notice or summary: errors only.", SetFlag<&Options::quiet>},
      {"--help", "-h", "", kNone, OptionSpec::kCommon, "this help", "the help",
       "The help of the program, or of the command named.", SetFlag<&Options::help>},
      {"--version", "", "", kNone, OptionSpec::kProgram, "the version", "the version",
       "The version.", SetFlag<&Options::version>},
  };
  return options;
}

// The match is exact: neither a shortened "--job" nor a joined "--jobs=4" finds a row, so a value
// must be split off before the call. The result points into the table, is not the caller's to
// free, and is null for an unknown option.
const OptionSpec* FindOption(std::string_view option) {
  for (const OptionSpec& spec : AllOptions()) {
    // The test for an empty short name matters: without it an empty argument would equal the "" of
    // the first row that has no short name, and be taken for --date-chars.
    if (option == spec.name || (*spec.shortName && option == spec.shortName)) return &spec;
  }
  return nullptr;
}

std::vector<const OptionSpec*> CommonOptions() {
  std::vector<const OptionSpec*> common;
  for (const OptionSpec& spec : AllOptions()) {
    // The loop variable must stay a reference: the address of a copy would dangle after each turn.
    // With the present table this collects --quiet and --help; --version belongs to the program
    // and is left out.
    if (spec.scope == OptionSpec::kCommon) common.push_back(&spec);
  }
  return common;
}

std::string OptionLabel(const OptionSpec& option) {
  // Both arms are std::string, so that the label can be built up by appending. An option without a
  // short name starts directly with its long one: "--list LISTFILE", and "--json" alone when there
  // is no value either.
  std::string label = *option.shortName ? std::string(option.shortName) + ", " : std::string();
  label += option.name;
  if (*option.value) label += std::string(" ") + option.value;
  return label;
}

// Built once and kept like the option table, so a CommandSpec pointer may be held for the whole
// run.
const std::vector<CommandSpec>& Commands() {
  // The option names must be spelled as in AllOptions; the compiler does not check them. The flag
  // for standard input is true in exactly the rows that list --name, which gives such input the
  // name its outputs derive from, so change the two together.
  static const std::vector<CommandSpec> commands = {
      {"preview",
       "FILE",
       "the first 50 lines of FILE and its size",
       "the first 50 lines of FILE and its size, on standard output",
       "The first 50 lines of FILE, numbered, and its size in bytes.",
       {"--output-dir", "--json", "--jobs"},
       false,
       RunPreview},
      {"split-date",
       "FILE",
       "one file per run of record dates, and the date list",
       "one file per run of record dates (FILE_DATE.csv, FILE_Null.csv) and the date list\n"
       "FILE_ClassDate.csv",
       "One file per record date, FILE_DATE.csv, a run of lines at a time, appending to the "
       "file of a date that returns; then the date list FILE_ClassDate.csv.",
       {"--date-chars", "--name", "--output-dir", "--json", "--again", "--jobs", "--verbose"},
       true,
       RunSplitDate},
      {"key-index",
       "FILE",
       "the sorted list of the distinct ID keys of FILE",
       "the sorted list of the distinct ID keys of FILE, FILE_SortID.csv",
       "The sorted list of the distinct ID keys of FILE, FILE_SortID.csv.",
       {"--key-chars", "--name", "--output-dir", "--json", "--jobs"},
       true,
       RunKeyIndex},
      {"extract",
       "FILE",
       "one file per key listed; files that exist are skipped",
       "one file per key of the ID list of FILE, or of --list LISTFILE; keys whose file exists\n"
       "are skipped, so that a run that was stopped is finished by running it again",
       "One file per key of the ID list of FILE (or of --list LISTFILE), named after FILE up to "
       "its first \"_20\". A key whose file exists is skipped, so an interrupted run is "
       "finished by running it again. The key files made of FILE get the lines it gained "
       "since they were made.",
       {"--key-chars", "--list", "--output-dir", "--json", "--again", "--jobs", "--verbose"},
       false,
       RunExtract},
      {"error-split",
       "FILE",
       "clean records (beginning with M) and all others, apart",
       "after the first line, lines beginning with M to FILE_New.csv, all others to\n"
       "FILE_Err.csv",
       "After the first line, lines beginning with M to FILE_New.csv, all others to "
       "FILE_Err.csv.",
       {"--name", "--output-dir", "--json", "--jobs", "--verbose"},
       true,
       RunErrorSplit},
      {"lines",
       "FILE FROM [COUNT]",
       "lines FROM to FROM+COUNT-1 of FILE, by number",
       "COUNT lines (1 unless given) of FILE from line FROM on, on standard output: the lines\n"
       "as sed -n prints them, read through the index kept of FILE",
       "COUNT lines of FILE (1 unless given) from line FROM on, numbered from 1 at their line "
       "feeds as grep -n and sed number them (a 0x1A is a character of its line), their bytes as "
       "they stand, their own line ends included (sed -n 'FROM,TOp'), with control characters "
       "escaped on a terminal. The first run indexes FILE (a compressed FILE as its "
       "text) and keeps the index in $XDG_CACHE_HOME/logsifter; later runs read from the line "
       "nearest FROM that the index holds, and index only what FILE gained.",
       {"--json"},
       false,
       RunLines},
      {"find",
       "FILE TEXT",
       "every line of FILE that holds TEXT, numbered",
       "every line of FILE that holds TEXT, as NUMBER:LINE on standard output, lines\n"
       "counted at their line feeds as grep -n counts them, FILE looked through on every core",
       "Every line of FILE that holds TEXT, in order, each as its number, a colon and its bytes "
       "as they stand (grep -n's form; control characters escaped on a terminal), lines counted "
       "at their line feeds as grep -n and sed count them. A plain FILE is looked through on "
       "every processor the program may use, a stretch each; a compressed FILE as its text. A "
       "line is printed on its first 16 MiB; a TEXT is found anywhere in a line of a plain FILE, "
       "an expression, and any find in a compressed FILE, in its first 16 MiB.",
       {"--regex", "--ignore-case"},
       false,
       RunFind},
      {"stage",
       "FILE",
       "the stage of FILE and the commands it offers",
       "the stage of FILE and the commands it offers, on standard output",
       "The stage of FILE and the commands the window offers for it.",
       {"--output-dir", "--json", "--jobs"},
       false,
       RunStage},
  };
  return commands;
}

// Compares whole names by their characters, case included, so "Extract" finds nothing. An unknown
// or empty name gives null, which the caller must test before using the row.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& spec : Commands()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

}  // namespace logsifter::batch
