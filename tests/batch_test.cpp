// The batch front end writes the files of the window's commands, byte for byte, and reports as a
// command-line program should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "main/form.h"
#include "records/names/output_names.h"
#include "tests/test_files.h"
#include "toolkit/headless/headless.h"

namespace toolkit = logsifter::toolkit;

namespace {

namespace fs = std::filesystem;
using toolkit::Event;

// Five lines of awkward input: one key in two spellings that differ in case, a line ended by a
// bare LF, a byte that is not valid UTF-8 and a line too short to hold a date. The size is 32 + 37
// + 31 + 35 + 8 = 143 bytes, which the preview cases expect. There are five LFs but four CRLFs,
// and the cases below expect 5 lines from key-index and 4 from error-split, so a change here
// changes their figures.
const std::string kLog =
    "KTQRZ-HNB0417,2020-08-12,first\r\n"
    "ABCDE-XYZ0001,2020-08-12,second \xED\x95\x9C\r\n"
    "ktqrz-hnb0417,2020-08-13,third\n"
    "KTQRZ-HNB0417,2020-08-12,fourth \xFF\r\n"
    "mshort\r\n";

struct BatchResult {
  int exit;
  std::string errors;
  std::string output;
  long peakKb = 0;  // the most memory the run held
};

// Runs logsifter-batch in `folder`, its standard input read from `input` (relative to the folder)
// or empty, under an open-file limit of `openFiles` where one is given.
BatchResult RunBatch(const fs::path& folder, const std::vector<std::string>& args,
                     const std::string& input = "/dev/null", rlim_t openFiles = 0) {
  const std::string out = (folder / ".stdout").string();
  const std::string err = (folder / ".stderr").string();
  const pid_t child = testing_files::StartProgram(
      LOGSIFTER_BATCH, folder, args, {.input = input, .output = out, .errors = err, .before = [&] {
                                        // A program that writes without end fails the test instead
                                        // of filling the disk.
                                        const rlimit written{256 << 20, 256 << 20};
                                        setrlimit(RLIMIT_FSIZE, &written);
                                        const rlimit files{openFiles, openFiles};
                                        if (openFiles > 0) setrlimit(RLIMIT_NOFILE, &files);
                                      }});
  int status = 0;
  rusage used{};
  wait4(child, &status, 0, &used);
  BatchResult result{WEXITSTATUS(status), testing_files::ReadBytes(err),
                     testing_files::ReadBytes(out), used.ru_maxrss};
  fs::remove(out);
  fs::remove(err);
  return result;
}

// The files of a folder; the time of day in date-list entries is left out.
std::map<std::string, std::string> Files(const fs::path& folder) {
  // Ordered by file name, so that two folders compare equal whatever order the directory lists
  // them in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (testing_files::IsTakenLogsRecord(entry.path())) continue;
    std::string content = testing_files::ReadBytes(entry.path());
    if (entry.path().string().ends_with("_ClassDate.csv")) {
      // The last field of a line is what gets replaced: "a,b,10:20" becomes "a,b,TIME". A line
      // without a comma, such as a leading count, stays as it is, so the two runs may fall in
      // different seconds and still compare equal.
      content = std::regex_replace(content, std::regex(",[^,\r]*\r\n"), ",TIME\r\n");
    }
    files[entry.path().filename()] = content;
  }
  return files;
}

// Sets up a log, a date file of it and that date file's ID list, so that each command finds its
// input ready. It also means that a split of app.csv meets a date file which already holds lines.
// The list starts with 5 but names two keys, and the extract case in CommandLines expects 2 files
// saved.
void Prepare(const fs::path& folder) {
  testing_files::WriteBytes((folder / "app.csv").string(), kLog);
  testing_files::WriteBytes((folder / "app.csv_2020-08-12.csv").string(), kLog);
  testing_files::WriteBytes((folder / "app.csv_2020-08-12.csv_SortID.csv").string(),
                            "5\r\nABCDE-XYZ0001,2020-08-12\r\nKTQRZ-HNB0417,2020-08-12\r\n");
}

TEST(Batch, WritesTheFilesOfTheWindowsCommands) {
  const struct {
    const char* command;
    const char* file;
    Event event;
    bool throughOpen;
  } cases[] = {
      {"split-date", "app.csv", Event::btnSortDateClick, false},
      {"key-index", "app.csv_2020-08-12.csv", Event::btnSortIDClick, false},
      {"extract", "app.csv_2020-08-12.csv", Event::btnExtClick, true},
      {"error-split", "app.csv", Event::btnErrorCheckClick, false},
  };
  // Each case gets two fresh folders with the same contents: the form works in one, the batch
  // program in the other. Nothing a command writes can reach the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing_files::TempDir window;
    testing_files::TempDir batch;
    Prepare(window.root());
    Prepare(batch.root());

    toolkit::headless::Controls controls;
    logsifter::RunState state;
    logsifter::RegionalSettings settings;
    // A fixed collation keeps the form's ordering independent of the locale of the machine that
    // runs the test.
    settings.collationLocale = "C";
    logsifter::TForm1 form(controls.view(), state, {logsifter::Now, [&] { return settings; }, {}});
    controls.OpenDialog1.choose((window.root() / c.file).string());
    // The form needs its file chosen before the event: extract goes through the Open button, while
    // split-date and key-index just execute the dialog. For error-split neither is done
    // beforehand.
    if (c.throughOpen) {
      form.handle(Event::btnOpenClick);
    } else if (c.event != Event::btnErrorCheckClick) {
      controls.OpenDialog1.execute();
    }
    form.handle(c.event);
    // Fatal on purpose: if the form reported an error, its folder is no measure for the batch
    // program's.
    ASSERT_TRUE(controls.boxes.errors.empty());

    const BatchResult result = RunBatch(batch.root(), {c.command, c.file});
    EXPECT_EQ(result.exit, 0) << result.errors;
    // The form was given an absolute path and the program a bare name, so this also shows that
    // file names and contents do not depend on how the input was named.
    EXPECT_EQ(Files(batch.root()), Files(window.root()));
  }
}

// Command lines as the data tools its users know take them: what each exits with, prints on
// standard output and on standard error (each text must appear; "" asks for nothing at all).
TEST(Batch, CommandLines) {
  testing_files::TempDir dir;
  Prepare(dir.root());
  fs::create_directory(dir.root() / "out");
  testing_files::WriteBytes((dir.root() / "bad.csv_2020-01-01.csv").string(), "x\r\n");
  testing_files::WriteBytes((dir.root() / "bad.csv_2020-01-01.csv_SortID.csv").string(), "1 \r\n");
  fs::create_directory(dir.root() / "folder.csv_ClassDate.csv");
  fs::create_symlink(dir.root() / "gone", dir.root() / "nowhere");
  testing_files::WriteBytes((dir.root() / "single.csv").string(),
                            "KTQRZ-HNB0417,2020-08-12,one\r\n");
  testing_files::WriteBytes((dir.root() / "folder.csv").string(), kLog);
  testing_files::WriteBytes((dir.root() / "linked.csv").string(), kLog);
  fs::create_symlink("app.csv", dir.root() / "linked.csv_2020-08-13.csv");
  testing_files::WriteBytes((dir.root() / "cut.csv.gz").string(),
                            std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x4B\x4C", 12));
  const std::string missing =
      "logsifter-batch: missing.csv: File not found: No such file or directory.\n";
  const std::string usage = "usage: logsifter-batch [OPTIONS] COMMAND FILE...\n";
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string output;
    std::string errors;
    const char* input = "/dev/null";
  } cases[] = {
      {{"--help"}, 0, "  error-split  clean records", ""},
      {{"-h"}, 0, usage, ""},
      {{"split-date", "--help"}, 0, "usage: logsifter-batch split-date [OPTIONS] FILE", ""},
      {{"extract", "-h"}, 0, "  --list LISTFILE", ""},
      {{"--version"}, 0, "logsifter-batch 2.0\n", ""},
      {{}, 2, "", "logsifter-batch: no command given\n" + usage},
      // A usage error shows the command's usage.
      {{"split-date"},
       2,
       "",
       "logsifter-batch: split-date takes one FILE or more\n"
       "usage: logsifter-batch split-date [OPTIONS] FILE...\n"},
      {{"split-date", "--bogus", "app.csv"},
       2,
       "",
       "logsifter-batch: unknown option '--bogus'\n"
       "usage: logsifter-batch split-date [OPTIONS] FILE...\n"},
      {{"lines", "app.csv", "-1"},
       2,
       "",
       "logsifter-batch: FROM is a line number, 1 or more\n"
       "usage: logsifter-batch lines [OPTIONS] FILE FROM [COUNT]\n"},
      // Short flags bundle.
      {{"preview", "-qj", "1", "app.csv"}, 0, "\n....\nsize: 143 bytes\n", ""},
      {{"-qj1", "preview", "app.csv"}, 0, "\n....\nsize: 143 bytes\n", ""},
      {{"preview", "-qx", "app.csv"}, 2, "", "unknown option '-x'"},
      {{"preview", "app.csv", "-j"}, 2, "", "option '--jobs' needs a value"},
      // A command's name after the command is a FILE's.
      {{"stage", "-q", "lines"}, 1, "", "logsifter-batch: lines: File not found"},
      {{"stage", "-q", "--", "-q"}, 1, "", "logsifter-batch: -q: File not found"},
      {{"find", "-iE", "app.csv", "ktqrz-hnb041[7],2020-08-13"},
       0,
       "3:ktqrz-hnb0417,2020-08-13,third\n",
       "app.csv: done: 1 line found"},
      // An option a command would do nothing with is refused, as its help does not list it.
      {{"stage", "-qv", "app.csv"}, 2, "", "stage takes no --verbose"},
      {{"lines", "-j", "2", "app.csv", "1"}, 2, "", "lines takes no --jobs"},
      {{"sort", "app.csv"}, 2, "", "logsifter-batch: unknown command 'sort'\n"},
      {{"split-date", "-j", "1", "a", "b"},
       1,
       "",
       "logsifter-batch: a: File not found: No such file or directory.\nlogsifter-batch: b: File "
       "not found: No such file or directory.\n"},
      {{"split-date", "app.csv", "-"}, 2, "", "'-' is read alone, not with other FILEs"},
      {{"split-date", "-j", "0", "app.csv"}, 2, "", "--jobs takes a number of files"},
      {{"preview", "out"}, 1, "", "logsifter-batch: out: \"out\" is a folder, not a file.\n"},
      {{"split-date", "--frob", "app.csv"}, 2, "", "unknown option '--frob'"},
      {{"split-date", "--date-chars", "9-2", "app.csv"}, 2, "", "--date-chars takes A-B"},
      {{"key-index", "--list", "x", "app.csv"}, 2, "", "key-index takes no --list"},
      {{"extract", "-"}, 2, "", "extract cannot read standard input"},
      {{"split-date", "-"}, 2, "", "reading standard input needs --name NAME"},
      {{"split-date", "missing.csv"}, 1, "", missing},
      {{"key-index", "missing.csv"}, 1, "", missing},
      {{"extract", "missing.csv"}, 1, "", missing},
      {{"error-split", "missing.csv"}, 1, "", missing},
      {{"preview", "missing.csv"}, 1, "", missing},
      {{"stage", "missing.csv"}, 1, "", missing},
      // The output folder is made when missing, as mkdir -p makes it.
      {{"split-date", "-q", "--output-dir", "made/here", "app.csv"}, 0, "", ""},
      {{"extract", "bad.csv_2020-01-01.csv"},
       1,
       "",
       "logsifter-batch: bad.csv_2020-01-01.csv: '1 ' is not a valid integer value.\n"},
      {{"preview", "app.csv"},
       0,
       "1 | KTQRZ-HNB0417,2020-08-12,first\n",
       "logsifter-batch: app.csv: If this is an original big log, split it by date first. "
       "[split-date]\nlogsifter-batch: app.csv: The data is large, so splitting takes a long "
       "time;\nlogsifter-batch: app.csv: a split can be stopped at any time with Ctrl+C.\n"},
      {{"preview", "-q", "app.csv"}, 0, "\n....\nsize: 143 bytes\n", ""},
      // The window's text, then what happened in words and where; found before anything is
      // written.
      {{"split-date", "-q", "folder.csv"},
       1,
       "",
       "folder.csv: File access denied: Refused to write \"folder.csv_ClassDate.csv\": it is a "
       "folder, not a file.\n"},
      // An empty folder names none; a link to nothing is said to be one; -v lists the Null file;
      // one line is one line.
      {{"split-date", "--output-dir", "", "app.csv"},
       2,
       "",
       "logsifter-batch: --output-dir needs a folder; an empty one names none\n"},
      {{"split-date", "--output-dir", "nowhere", "app.csv"},
       1,
       "",
       "logsifter-batch: app.csv: the output folder nowhere is a link to nothing.\n"},
      {{"split-date", "-v", "--output-dir", "one", "single.csv"},
       0,
       "",
       "logsifter-batch: single.csv: Extrating .... single.csv_2020-08-12.csv\n"
       "logsifter-batch: single.csv: Extrating .... single.csv_Null.csv\n"},
      {{"split-date", "--output-dir", "one", "single.csv", "--again"},
       0,
       "",
       ": done: 1 file written, 1 line read, "},
      {{"split-date", "-q", "linked.csv"},
       1,
       "",
       "linked.csv: File access denied: Refused to write \"linked.csv_2020-08-13.csv\": it is a "
       "symbolic link, not a file.\n"},
      {{"error-split", "-q", "cut.csv.gz"},
       1,
       "",
       "cut.csv.gz: I/O error 13: compressed data cut short at byte 12.\n"},
      {{"stage", "--", "app.csv_2020-08-12.csv"},
       0,
       "stage: date file with its ID list\n",
       "app.csv_2020-08-12.csv: done: 0 files written"},
      {{"extract", "app.csv_2020-08-12.csv", "--list=app.csv_2020-08-12.csv_SortID.csv"},
       0,
       "",
       "logsifter-batch: app.csv_2020-08-12.csv: No. Save Files : 2 ( app.csv_2020-08-12.csv )\n"},
      {{"split-date", "-q", "--output-dir", "out", "app.csv"}, 0, "", ""},
      {{"key-index", "--json", "--quiet", "app.csv_2020-08-12.csv"},
       0,
       "{\"command\":\"key-index\",\"input\":\"app.csv_2020-08-12.csv\",\"files\":[],"
       "\"list\":\"app.csv_2020-08-12.csv_SortID.csv\",\"list_entries\":4,\"lines\":5,",
       ""},
      {{"error-split", "--json", "-q", "-", "--name", "piped.csv"},
       0,
       "\"files\":[{\"name\":\"piped.csv_New.csv\",\"lines\":0},"
       "{\"name\":\"piped.csv_Err.csv\",\"lines\":4}],\"lines\":4,",
       "",
       "app.csv"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const BatchResult result = RunBatch(dir.root(), c.args, c.input);
    EXPECT_EQ(result.exit, c.exit) << result.errors;
    for (const auto& [actual, expected] :
         {std::pair(result.output, c.output), std::pair(result.errors, c.errors)}) {
      if (expected.empty()) {
        EXPECT_EQ(actual, "");
      } else {
        EXPECT_NE(actual.find(expected), std::string::npos) << actual;
      }
    }
  }
  EXPECT_TRUE(fs::exists(dir.root() / "out" / "app.csv_ClassDate.csv"));
  EXPECT_TRUE(fs::exists(dir.root() / "made" / "here" / "app.csv_ClassDate.csv"));
  EXPECT_TRUE(testing_files::ReadBytes((dir.root() / "piped.csv_Err.csv").string())
                  .ends_with("fourth \xFF\r\nmshort\r\n"));
}

// The record layout as options: an ISO timestamp in column 1 gives the date, a user ID the key.
TEST(Batch, TheRecordLayoutOptions) {
  // The commands below form a chain: the split makes the date file, key-index makes the list from
  // it and extract needs both, so their order matters.
  testing_files::TempDir dir;
  testing_files::WriteBytes((dir.root() / "iso.csv").string(),
                            "2020-08-12T10:00:00,u1,x\r\n2020-08-13T11:00:00,u2,y\r\n"
                            "2020-08-13T12:00:00,u1,z\r\n");
  // Positions count from 1 and include both ends. In "2020-08-12T10:00:00,u1,x" characters 1-10
  // are the date, 12-19 the time and 21-22 the user ID.
  EXPECT_EQ(RunBatch(dir.root(), {"split-date", "--date-chars", "1-10", "iso.csv"}).exit, 0);
  EXPECT_EQ(testing_files::ReadBytes((dir.root() / "iso.csv_2020-08-13.csv").string()),
            "2020-08-13T11:00:00,u2,y\r\n2020-08-13T12:00:00,u1,z\r\n");
  EXPECT_EQ(
      RunBatch(dir.root(), {"key-index", "--key-chars", "21-22", "iso.csv_2020-08-13.csv"}).exit,
      0);
  // The count comes first, then the keys in sorted order: u2 stands first in the date file but
  // second here.
  EXPECT_EQ(testing_files::ReadBytes((dir.root() / "iso.csv_2020-08-13.csv_SortID.csv").string()),
            "2\r\nu1\r\nu2\r\n");
  EXPECT_EQ(RunBatch(dir.root(), {"extract", "--key-chars=21-22", "iso.csv_2020-08-13.csv"}).exit,
            0);
  // The name is built from iso.csv and the key, without the date. Just the line of 2020-08-13 is
  // in it, though u1 also has one on the day before.
  EXPECT_EQ(testing_files::ReadBytes((dir.root() / "iso.csv_u1.csv").string()),
            "2020-08-13T12:00:00,u1,z\r\n");
  // A layout that cuts a colon into a name is refused, as any such date is.
  const BatchResult refused =
      RunBatch(dir.root(), {"split-date", "--again", "--date-chars", "12-16", "iso.csv"});
  // Characters 12-16 of the first line are "10:00", which holds the colon. The run passes --again
  // because iso.csv was split above and would otherwise be refused for that instead.
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.errors.find("123"), std::string::npos) << refused.errors;
}

TEST(Batch, ControlCharactersOfALogAreShownEscaped) {
  testing_files::TempDir dir;
  // The literal is broken after \x07 because C and D are hexadecimal digits: written on, they
  // would be taken into the escape.
  testing_files::WriteBytes((dir.root() / "esc.csv").string(),
                            "AB\x1b]0;title\x07"
                            "CD,2020-08-12\r\n");
  const BatchResult result = RunBatch(dir.root(), {"preview", "esc.csv"});
  EXPECT_EQ(result.exit, 0);
  EXPECT_NE(result.output.find("1 | AB\\x1B]0;title\\x07CD,2020-08-12\n"), std::string::npos)
      << result.output;
  // Looks at the whole output, not just the previewed line: an escape byte passed on anywhere
  // could act on the user's terminal.
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
}

TEST(Batch, StageOfTheFourCases) {
  testing_files::TempDir dir;
  Prepare(dir.root());
  // With the files of Prepare, these give each case its surroundings: raw.csv and the date file of
  // day.csv stand alone, app.csv gains a date list, and its date file already has an ID list.
  testing_files::WriteBytes((dir.root() / "raw.csv").string(), "x\r\n");
  testing_files::WriteBytes((dir.root() / "app.csv_ClassDate.csv").string(), "1\r\nentry\r\n");
  testing_files::WriteBytes((dir.root() / "day.csv_2020-01-01.csv").string(), "x\r\n");
  const struct {
    const char* file;
    const char* stage;
  } cases[] = {
      {"raw.csv", "stage: raw log without a date list"},
      {"app.csv", "stage: raw log with its date list"},
      {"day.csv_2020-01-01.csv", "stage: date file without an ID list"},
      {"app.csv_2020-08-12.csv", "stage: date file with its ID list"},
  };
  for (const auto& c : cases) {
    const BatchResult result = RunBatch(dir.root(), {"stage", c.file});
    EXPECT_EQ(result.exit, 0);
    EXPECT_NE(result.output.find(c.stage), std::string::npos) << c.file << "\n" << result.output;
  }
}

// Runs logsifter-batch in `folder` with a terminal of `columns` for its standard output and error:
// all it showed there, and its exit status.
std::pair<std::string, int> RunOnTerminal(const fs::path& folder,
                                          const std::vector<std::string>& args,
                                          unsigned short columns) {
  int terminal = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 20;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    testing_files::ExecProgram(LOGSIFTER_BATCH, args);
  }
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(n));
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  return {shown, WEXITSTATUS(status)};
}

// On a terminal the bar is redrawn in place, one line for one FILE or for all of several; its
// line ends before any message.
TEST(Batch, TheProgressLineEndsBeforeAnyMessage) {
  testing_files::TempDir dir;
  std::string log;
  for (int i = 0; i < 300000; ++i)
    log += "AAAAAAAAAAAAA,2020-08-1" + std::to_string(i / 100000) + ",x\r\n";
  for (const char* name : {"big.csv", "a.csv", "b.csv", "c.csv"})
    testing_files::WriteBytes((dir.root() / name).string(), log);
  const struct {
    std::vector<std::string> args;
    const char* figure;  // shown on the bar
    const char* last;    // the last message
  } cases[] = {
      {{"split-date", "-v", "big.csv"}, " left", "big.csv: done: "},
      {{"split-date", "-j", "2", "a.csv", "b.csv", "c.csv"},
       " of 3 FILEs",
       "all: 3 of 3 FILEs done; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A narrow terminal: the bar and its figures fit in it, never wrapping.
    const auto [shown, exit] = RunOnTerminal(dir.root(), c.args, 50);
    EXPECT_EQ(exit, 0);
    EXPECT_NE(shown.find("\r["), std::string::npos) << shown;  // the bar, redrawn in place
    size_t messages = 0;
    size_t last = 0;
    for (size_t at = shown.find("logsifter-batch: "); at != std::string::npos;
         at = shown.find("logsifter-batch: ", at + 1)) {
      ++messages;
      last = at;
      EXPECT_TRUE(at == 0 || shown[at - 1] == '\n') << shown.substr(at > 40 ? at - 40 : 0, 80);
    }
    EXPECT_GE(messages, 4u);  // the dates begun or the lists saved, the summary
    EXPECT_EQ(shown.compare(last + 17, std::strlen(c.last), c.last), 0) << shown.substr(last);
    for (size_t start = shown.find('\r'); start != std::string::npos;
         start = shown.find('\r', start + 1)) {
      const size_t end = shown.find_first_of("\r\n\x1b", start + 1);
      EXPECT_LT(end - start - 1, 50u) << shown.substr(start + 1, end - start - 1);
    }
    EXPECT_NE(shown.find(c.figure), std::string::npos) << shown;
  }
}

TEST(Batch, NoProgressWhenNotATerminalAndASummaryLineAtTheEnd) {
  testing_files::TempDir dir;
  std::string log;
  // One key and one date throughout: the length of the log is what matters, so that a bar would
  // have had time to appear.
  for (int i = 0; i < 250000; ++i) log += "AAAAAAAAAAAAA,2020-08-12,x\r\n";
  testing_files::WriteBytes((dir.root() / "big.csv").string(), log);
  const BatchResult result = RunBatch(dir.root(), {"key-index", "big.csv"});
  EXPECT_EQ(result.exit, 0);
  // Standard error goes to a file here. The bar starts with '[' after a carriage return, so
  // neither may occur.
  EXPECT_EQ(result.errors.find('['), std::string::npos) << result.errors;
  EXPECT_EQ(result.errors.find('\r'), std::string::npos);
  // The summary counts 0 files although key-index makes a list, in line with the JSON case above,
  // where "files" is empty and the list has a field of its own.
  EXPECT_TRUE(result.errors.ends_with(
                  "logsifter-batch: big.csv: done: 0 files written, 250000 lines read, ") ||
              result.errors.find("big.csv: done: 0 files written, 250000 lines read, ") !=
                  std::string::npos)
      << result.errors;
}

// Several FILEs, two at a time, make the files each makes alone; the exit status is the worst.
TEST(Batch, SeveralFilesSideBySideAsEachAlone) {
  testing_files::TempDir together;
  testing_files::TempDir alone;
  std::vector<std::string> files;
  for (int n = 0; n < 4; ++n) {
    std::string log;
    for (int i = 0; i < 5000; ++i) {
      log += "KEY" + std::to_string(n) + "-" + std::to_string(i % 97 + 100000000) + ",2020-08-1" +
             std::to_string(i % 3) + ",x" + std::to_string(i) + "\r\n";
    }
    files.push_back("log" + std::to_string(n) + ".csv");
    testing_files::WriteBytes((together.root() / files.back()).string(), log);
    testing_files::WriteBytes((alone.root() / files.back()).string(), log);
  }
  std::vector<std::string> args = {"split-date", "-q", "-j", "2"};
  args.insert(args.end(), files.begin(), files.end());
  const BatchResult split = RunBatch(together.root(), args);
  EXPECT_EQ(split.exit, 0) << split.errors;
  for (const std::string& file : files) {
    EXPECT_EQ(RunBatch(alone.root(), {"split-date", "-q", file}).exit, 0);
  }
  EXPECT_EQ(testing_files::DifferingFiles(Files(together.root()), Files(alone.root())),
            std::vector<std::string>{});

  // Date files of one log side by side: each Extract holds the log's split shared, and none
  // keeps another from its work; the key files are those of each alone.
  for (const fs::path& folder : {together.root(), alone.root()}) {
    std::string log;
    for (int i = 0; i < 3000; ++i) {
      log += "K" + std::to_string(100000000000 + i % 41) + ",2020-08-1" + std::to_string(i % 3) +
             ",x" + std::to_string(i) + "\r\n";
    }
    testing_files::WriteBytes((folder / "days.csv").string(), log);
    EXPECT_EQ(RunBatch(folder, {"split-date", "-q", "days.csv"}).exit, 0);
  }
  const std::vector<std::string> dates = {"days.csv_2020-08-10.csv", "days.csv_2020-08-11.csv",
                                          "days.csv_2020-08-12.csv"};
  for (const fs::path& folder : {together.root(), alone.root()}) {
    for (const std::string& date : dates) {
      EXPECT_EQ(RunBatch(folder, {"key-index", "-q", date}).exit, 0);
    }
  }
  for (int round = 0; round < 10; ++round) {
    const BatchResult each = RunBatch(
        together.root(), {"extract", "-q", "-j", "3", "--again", dates[0], dates[1], dates[2]});
    EXPECT_EQ(each.exit, 0) << each.errors;
  }
  for (const std::string& date : dates) {
    EXPECT_EQ(RunBatch(alone.root(), {"extract", "-q", date}).exit, 0);
  }
  // The key files: the date lists' entries merge as the seconds of their runs allow.
  const auto keyFiles = [](const fs::path& folder) {
    auto files = Files(folder);
    std::erase_if(files, [](const auto& file) { return !file.first.starts_with("days.csv_K"); });
    return files;
  };
  EXPECT_EQ(testing_files::DifferingFiles(keyFiles(together.root()), keyFiles(alone.root())),
            std::vector<std::string>{});

  // --json: one object a file, in the order given, a missing one's failure among them, then one
  // for the call.
  const BatchResult json = RunBatch(
      together.root(), {"error-split", "--json", "-q", "-j2", files[0], "none.csv", files[1]});
  EXPECT_EQ(json.exit, 1);
  EXPECT_EQ(json.errors, "logsifter-batch: none.csv: File not found: No such file or directory.\n");
  const size_t first = json.output.find("\"input\":\"log0.csv\"");
  const size_t missing = json.output.find(
      "\"input\":\"none.csv\",\"error\":{\"code\":2,\"text\":\"File not found.\","
      "\"detail\":\"No such file or directory\"}}");
  const size_t second = json.output.find("\"input\":\"log1.csv\"");
  const size_t call = json.output.find(
      "{\"call\":{\"command\":\"error-split\",\"files\":3,"
      "\"done\":2,\"failed\":1,\"passed_over\":0,");
  EXPECT_LT(first, missing) << json.output;
  EXPECT_LT(missing, second) << json.output;
  EXPECT_LT(second, call) << json.output;
  EXPECT_NE(call, std::string::npos) << json.output;
  EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '\n'), 4);
}

// Jobs never ask for more files than the open-file limit allows: under a small one, fewer work at
// once, with a note, and every log is split.
TEST(Batch, JobsShareTheOpenFileLimit) {
  testing_files::TempDir dir;
  std::vector<std::string> args = {"split-date", "-q", "-j", "64"};
  for (int n = 0; n < 200; ++n) {
    std::string log;
    for (int i = 0; i < 40; ++i)
      log += "KTQRZ-HNB0417,2020-08-" + std::to_string(10 + (i + n) % 20) + ",x\r\n";
    args.push_back("log" + std::to_string(n) + ".csv");
    testing_files::WriteBytes(dir.path(args.back()), log);
  }
  const BatchResult result = RunBatch(dir.root(), args, "/dev/null", 64);
  EXPECT_EQ(result.exit, 0) << result.errors;
  EXPECT_EQ(result.errors,
            "logsifter-batch: 3 jobs at once instead of 64: the open-file limit of 64 allows no "
            "more\n");
  for (int n = 0; n < 200; ++n)
    EXPECT_TRUE(fs::exists(dir.path("log" + std::to_string(n) + ".csv_ClassDate.csv"))) << n;
}

// A log split again is refused unless --again; a different log of the same name is not.
TEST(Batch, ALogSplitTwiceIsNoticed) {
  testing_files::TempDir dir;
  testing_files::WriteBytes((dir.root() / "app.csv").string(), kLog);
  EXPECT_EQ(RunBatch(dir.root(), {"split-date", "-q", "app.csv"}).exit, 0);
  const std::string once =
      testing_files::ReadBytes((dir.root() / "app.csv_2020-08-12.csv").string());
  const BatchResult again = RunBatch(dir.root(), {"split-date", "-q", "app.csv"});
  EXPECT_EQ(again.exit, 1);
  EXPECT_NE(again.errors.find("app.csv: no new lines since its split on "), std::string::npos)
      << again.errors;
  EXPECT_NE(again.errors.find(" (5 lines); --again splits it whole again."), std::string::npos);
  EXPECT_EQ(testing_files::ReadBytes((dir.root() / "app.csv_2020-08-12.csv").string()), once);
  EXPECT_EQ(RunBatch(dir.root(), {"split-date", "-q", "--again", "app.csv"}).exit, 0);
  EXPECT_EQ(testing_files::ReadBytes((dir.root() / "app.csv_2020-08-12.csv").string()),
            once + once);
  // Without its date list the date files are not these any more: the log is split as new.
  fs::remove(dir.root() / "app.csv_ClassDate.csv");
  EXPECT_EQ(RunBatch(dir.root(), {"split-date", "-q", "app.csv"}).exit, 0);
  // Another log under the same name appends without a word.
  testing_files::WriteBytes((dir.root() / "app.csv").string(), "KTQRZ-HNB0417,2020-08-12,new\r\n");
  EXPECT_EQ(RunBatch(dir.root(), {"split-date", "-q", "app.csv"}).exit, 0);
  EXPECT_TRUE(testing_files::ReadBytes((dir.root() / "app.csv_2020-08-12.csv").string())
                  .ends_with("KTQRZ-HNB0417,2020-08-12,new\r\n"));
}

// preview and stage sum up in JSON too, their figures those of what they read.
TEST(Batch, EveryCommandSumsUpInJson) {
  testing_files::TempDir dir;
  Prepare(dir.root());
  const BatchResult preview = RunBatch(dir.root(), {"preview", "--json", "-q", "app.csv"});
  EXPECT_EQ(preview.exit, 0);
  EXPECT_NE(preview.output.find("\"preview\":[\"KTQRZ-HNB0417,2020-08-12,first\","),
            std::string::npos)
      << preview.output;
  // Each figure counts what it names: the lines shown and their bytes, the file's size beside.
  EXPECT_NE(preview.output.find("\"size\":143,\"lines\":5,\"bytes\":134,"), std::string::npos)
      << preview.output;
  const BatchResult stage =
      RunBatch(dir.root(), {"stage", "--json", "-q", "app.csv_2020-08-12.csv"});
  EXPECT_NE(stage.output.find("\"stage\":\"date file with its ID list\",\"sort_date\":false,"
                              "\"sort_id\":false,\"extract\":true,\"lines\":0,\"bytes\":0,"),
            std::string::npos)
      << stage.output;
}

}  // namespace

namespace {

// A log long enough that two splits started together overlap: 40000 lines of four dates.
std::string LongLog() {
  std::string log;
  for (int i = 0; i < 40000; ++i) {
    log += "K" + std::to_string(100000000000 + i % 50) + ",2020-08-1" +
           std::to_string(i / 3000 % 4) + ",line " + std::to_string(i) + "\r\n";
  }
  return log;
}

// The lines of every date file and the Null file of `log` in `folder`, sorted: each line of the
// log once, when it was taken once.
std::vector<std::string> LinesTaken(const fs::path& folder, const std::string& log) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(log + "_") || name.ends_with("_ClassDate.csv")) continue;
    std::istringstream file(testing_files::ReadBytes(entry.path()));
    for (std::string line; std::getline(file, line);) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

pid_t StartBatch(const fs::path& folder, const std::vector<std::string>& args,
                 const std::string& errors) {
  return testing_files::StartProgram(LOGSIFTER_BATCH, folder, args, {.errors = errors});
}

using testing_files::ExitOf;

// Starts `args` in `folder` with its standard input read from the returned pipe's write end.
pid_t StartBatchReading(const fs::path& folder, const std::vector<std::string>& args,
                        const std::string& errors, int& input) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child =
      testing_files::StartProgram(LOGSIFTER_BATCH, folder, args, {.errors = errors, .before = [&] {
                                                                    dup2(pipeEnds[0], 0);
                                                                    close(pipeEnds[0]);
                                                                    close(pipeEnds[1]);
                                                                  }});
  close(pipeEnds[0]);
  input = pipeEnds[1];
  return child;
}

std::vector<std::string> SortedLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void RemoveAllBut(const fs::path& folder, const std::string& kept) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != kept) fs::remove(entry.path());
  }
}

}  // namespace

// A split that meets another at work is refused at once, naming the process that holds the
// files; each line is taken once. The first split is held at work by its input, a pipe that
// gives nothing until the second has been refused.
TEST(Batch, ASplitThatMeetsAnotherAtWorkIsRefusedNamingItsHolder) {
  testing_files::TempDir dir;
  const std::string log = LongLog();
  testing_files::WriteBytes(dir.path("app.csv"), log);
  int input = -1;
  const pid_t holder = StartBatchReading(dir.root(), {"split-date", "-q", "--name", "app.csv", "-"},
                                         dir.path(".a"), input);
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(testing_files::WaitUntilLockedBy(
      records::LockNameOf(dir.path("app.csv_ClassDate.csv")), holder));

  const pid_t refused = StartBatch(dir.root(), {"split-date", "-q", "app.csv"}, dir.path(".b"));
  EXPECT_EQ(ExitOf(refused), 1);
  EXPECT_NE(testing_files::ReadBytes(dir.path(".b"))
                .find("I/O error 32: app.csv_ClassDate.csv is being written by another split of "
                      "app.csv (process " +
                      std::to_string(holder) + ": logsifter-batch split-date"),
            std::string::npos)
      << testing_files::ReadBytes(dir.path(".b"));

  ASSERT_EQ(write(input, log.data(), log.size()), ssize_t(log.size()));
  close(input);
  EXPECT_EQ(ExitOf(holder), 0) << testing_files::ReadBytes(dir.path(".a"));
  const pid_t after = StartBatch(dir.root(), {"split-date", "-q", "app.csv"}, dir.path(".b"));
  EXPECT_EQ(ExitOf(after), 1);
  EXPECT_NE(testing_files::ReadBytes(dir.path(".b")).find("no new lines since its split"),
            std::string::npos);
  EXPECT_EQ(LinesTaken(dir.root(), "app.csv"), SortedLines(log));
}

// Two splits of one log started together, however they meet: one takes it and the other is
// refused, by the lock or, having started after the first ended, as split before; each line is
// taken once.
TEST(Batch, TwoSplitsOfOneLogStartedTogetherTakeItOnce) {
  testing_files::TempDir dir;
  const std::string log = LongLog();
  testing_files::WriteBytes(dir.path("app.csv"), log);
  const std::vector<std::string> expected = SortedLines(log);
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    RemoveAllBut(dir.root(), "app.csv");
    const pid_t a = StartBatch(dir.root(), {"split-date", "-q", "app.csv"}, dir.path(".a"));
    const pid_t b = StartBatch(dir.root(), {"split-date", "-q", "app.csv"}, dir.path(".b"));
    const int exitA = ExitOf(a), exitB = ExitOf(b);
    ASSERT_EQ(std::min(exitA, exitB), 0);
    ASSERT_EQ(std::max(exitA, exitB), 1);
    const std::string refusal = testing_files::ReadBytes(dir.path(exitA == 1 ? ".a" : ".b"));
    const bool lockedOut = refusal.find(
                               "I/O error 32: app.csv_ClassDate.csv is being written by "
                               "another split of app.csv") != std::string::npos;
    EXPECT_TRUE(lockedOut || refusal.find("no new lines since its split") != std::string::npos)
        << refusal;
    ASSERT_EQ(LinesTaken(dir.root(), "app.csv"), expected);
  }
}

// FILEs that would write the same outputs are refused before any job starts, whatever -j is;
// nothing is written for them.
TEST(Batch, FilesThatWouldWriteTheSameOutputsAreRefusedWhateverTheJobs) {
  const struct {
    std::vector<std::string> args;
    const char* refusal;
  } cases[] = {
      {{"split-date", "-j", "1", "--output-dir", "o", "a/app.csv", "b/app.csv"},
       "a/app.csv and b/app.csv would write the same files (o/app.csv_…): give each its own "
       "--output-dir."},
      {{"split-date", "-j", "2", "--output-dir", "o", "a/app.csv", "b/app.csv"},
       "a/app.csv and b/app.csv would write the same files (o/app.csv_…): give each its own "
       "--output-dir."},
      {{"split-date", "-j", "2", "a/app.csv", "a/app.csv.gz"},
       "a/app.csv and a/app.csv.gz would write the same files (a/app.csv_…)"},
      {{"key-index", "-j", "2", "--output-dir", "o", "a/app.csv", "./b/../a/app.csv"},
       "would write the same files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testing_files::TempDir dir;
    fs::create_directories(dir.root() / "a");
    fs::create_directories(dir.root() / "b");
    testing_files::WriteBytes(dir.path("a/app.csv"), kLog);
    testing_files::WriteBytes(dir.path("b/app.csv"), kLog);
    ASSERT_EQ(std::system(("gzip -k " + dir.path("a/app.csv")).c_str()), 0);
    const auto before = testing_files::Snapshot(dir.root());
    const BatchResult result = RunBatch(dir.root(), c.args);
    EXPECT_EQ(result.exit, 1);
    // Each FILE refused, then the line of the call.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 3) << result.errors;
    EXPECT_NE(result.errors.find(c.refusal), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("logsifter-batch: all: 0 of 2 FILEs done, 2 failed; 0 lines, "),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(testing_files::Snapshot(dir.root()), before);
  }
}

// A glob that matches a split's outputs: run twice in one folder, the outputs are passed over
// with a note, and no file is split from another FILE's outputs.
TEST(Batch, AGlobThatMatchesItsOwnOutputsSplitsOnlyTheLogs) {
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("app.csv"), kLog);
  testing_files::WriteBytes(dir.path("web.csv"), kLog);
  const auto everyCsv = [&] {
    std::vector<std::string> args = {"split-date", "-j", "2"};
    for (const auto& entry : fs::directory_iterator(dir.root())) {
      if (entry.path().extension() == ".csv") args.push_back(entry.path().filename());
    }
    std::sort(args.begin() + 3, args.end());
    return args;
  };
  EXPECT_EQ(RunBatch(dir.root(), everyCsv()).exit, 0);
  const auto once = Files(dir.root());
  const BatchResult again = RunBatch(dir.root(), everyCsv());
  // The two logs are refused as split before; every output is passed over.
  EXPECT_EQ(again.exit, 1);
  EXPECT_NE(again.errors.find("logsifter-batch: app.csv_2020-08-12.csv: passed over: it is made "
                              "from app.csv, another FILE of this call."),
            std::string::npos)
      << again.errors;
  EXPECT_NE(again.errors.find("web.csv_ClassDate.csv: passed over"), std::string::npos);
  EXPECT_EQ(std::count(again.errors.begin(), again.errors.end(), '\n'), 2 + 2 * 5 + 1)
      << again.errors;
  EXPECT_EQ(Files(dir.root()), once);
}

namespace {

// lines FILE FROM [COUNT] prints what sed -n 'FROM,+(COUNT-1)p' would of the lines as the
// commands count them (CR LF ends a line), by way of an index kept in the cache, which a second
// run reads from and a grown log extends.
TEST(Batch, LinesByNumberThroughTheKeptIndex) {
  testing_files::TempDir dir;
  setenv("XDG_CACHE_HOME", (dir.root() / "cache").c_str(), 1);
  std::string log;
  for (int n = 1; n <= 10000; ++n)
    log += "KTQRZ-HNB0417,2020-08-12,row " + std::to_string(n) + "\r\n";
  testing_files::WriteBytes((dir.root() / "big.csv").string(), log);
  // The lines' bytes as they stand, their CR LF included, as sed -n prints them.
  const auto rows = [](int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n)
      text += "KTQRZ-HNB0417,2020-08-12,row " + std::to_string(n) + "\r\n";
    return text;
  };
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string output;
  } cases[] = {
      {{"lines", "big.csv", "9000", "3"}, 0, rows(9000, 9002)},
      {{"lines", "big.csv", "1"}, 0, rows(1, 1)},
      {{"lines", "big.csv", "4096", "2"}, 0, rows(4096, 4097)},
      {{"lines", "big.csv", "9999", "50"}, 0, rows(9999, 10000)},
      {{"lines", "big.csv", "10001"}, 0, ""},
      {{"lines", "big.csv", "0"}, 2, ""},
      {{"lines", "big.csv", "5", "x"}, 2, ""},
      {{"lines", "big.csv"}, 2, ""},
      {{"lines", "-", "5"}, 2, ""},
      {{"lines", "--again", "big.csv", "5"}, 2, ""},
      {{"lines", "big.csv", "2", "9223372036854775807"}, 2, ""},
      {{"lines", "big.csv", "9223372036854775807", "2"}, 2, ""},
  };
  for (const auto& c : cases) {
    const BatchResult result = RunBatch(dir.root(), c.args);
    EXPECT_EQ(result.exit, c.exit) << c.args[1] << result.errors;
    EXPECT_EQ(result.output, c.output) << c.args.back();
  }
  EXPECT_EQ(testing_files::FilesIn(dir.root() / "cache" / "logsifter").size(), 1u);
  testing_files::WriteBytes((dir.root() / "big.csv").string(),
                            log + "KTQRZ-HNB0417,2020-08-13,row 10001\r\n");
  EXPECT_EQ(RunBatch(dir.root(), {"lines", "big.csv", "10000", "2"}).output,
            rows(10000, 10000) + "KTQRZ-HNB0417,2020-08-13,row 10001\r\n");
  const BatchResult json = RunBatch(dir.root(), {"lines", "--json", "big.csv", "9999", "5"});
  EXPECT_NE(json.output.find("\"shown\":[\"KTQRZ-HNB0417,2020-08-12,row 9999\","
                             "\"KTQRZ-HNB0417,2020-08-12,row 10000\","
                             "\"KTQRZ-HNB0417,2020-08-13,row 10001\"],\"lines\":3,"),
            std::string::npos)
      << json.output;
  unsetenv("XDG_CACHE_HOME");
}

// Each command's help names exactly the options it takes, and no option it would do nothing with.
TEST(Batch, EachCommandsHelpNamesExactlyItsOptions) {
  testing_files::TempDir dir;
  const std::vector<std::string> common = {"--quiet", "--help"};
  const std::map<std::string, std::vector<std::string>> taken = {
      {"preview", {"--output-dir", "--json", "--jobs"}},
      {"split-date",
       {"--date-chars", "--name", "--output-dir", "--json", "--again", "--jobs", "--verbose"}},
      {"key-index", {"--key-chars", "--name", "--output-dir", "--json", "--jobs"}},
      {"extract",
       {"--key-chars", "--list", "--output-dir", "--json", "--again", "--jobs", "--verbose"}},
      {"error-split", {"--name", "--output-dir", "--json", "--jobs", "--verbose"}},
      {"lines", {"--json"}},
      {"find", {"--regex", "--ignore-case"}},
      {"stage", {"--output-dir", "--json", "--jobs"}},
  };
  for (const auto& [command, own] : taken) {
    SCOPED_TRACE(command);
    const BatchResult help = RunBatch(dir.root(), {command, "--help"});
    ASSERT_EQ(help.exit, 0);
    std::vector<std::string> listed;
    std::istringstream lines(help.output.substr(help.output.find("options:")));
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("--");
      if (!line.starts_with("  -") || at == std::string::npos) continue;
      listed.push_back(line.substr(at, line.find(' ', at) - at));
    }
    std::vector<std::string> expected = own;
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(listed, expected);
  }
}

// find prints grep -n's lines, their bytes as they stand, and lines prints them by the same
// numbers; find's options and mistakes are those of its usage.
TEST(Batch, FindPrintsTheMatchingLinesAsGrepDoes) {
  testing_files::TempDir dir;
  testing_files::WriteBytes((dir.root() / "app.csv").string(),
                            "KTQRZ-HNB0417,2020-08-12,Über\r\nKTQRZ-HNB0418,2020-08-12,x\r\n"
                            "\x1A"
                            "KTQRZ-HNB0417,2020-08-13,über\r\nlast HNB0417");
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string output;
  } cases[] = {
      {{"find", "app.csv", "HNB0417"},
       0,
       "1:KTQRZ-HNB0417,2020-08-12,\xC3\x9C"
       "ber\r\n3:\x1A"
       "KTQRZ-HNB0417,2020-08-13,\xC3\xBC"
       "ber\r\n4:last HNB0417\n"},
      {{"find", "-i", "app.csv", "ÜBER"},
       0,
       "1:KTQRZ-HNB0417,2020-08-12,\xC3\x9C"
       "ber\r\n3:\x1A"
       "KTQRZ-HNB0417,2020-08-13,\xC3\xBC"
       "ber\r\n"},
      {{"find", "--regex", "app.csv", "HNB041[78],2020-08-12"},
       0,
       "1:KTQRZ-HNB0417,2020-08-12,\xC3\x9C"
       "ber\r\n2:KTQRZ-HNB0418,2020-08-12,x\r\n"},
      {{"find", "app.csv", "nothing"}, 0, ""},
      {{"find", "-E", "app.csv", "(unclosed"}, 2, ""},
      {{"find", "app.csv"}, 2, ""},
      {{"find", "-", "x"}, 2, ""},
      {{"find", "--again", "app.csv", "x"}, 2, ""},
      // lines numbers them as find and sed do: a 0x1A is a character of its line.
      {{"lines", "app.csv", "3", "2"},
       0,
       "\x1A"
       "KTQRZ-HNB0417,2020-08-13,\xC3\xBC"
       "ber\r\nlast HNB0417"},
  };
  for (const auto& c : cases) {
    const BatchResult result = RunBatch(dir.root(), c.args);
    EXPECT_EQ(result.exit, c.exit) << c.args.back() << result.errors;
    EXPECT_EQ(result.output, c.output) << c.args.back();
  }
}

// A line passed over on the way to those asked is never held, and the lines asked are written as
// they are read, however many: a first line of 512 MiB costs no memory.
TEST(Batch, LinesAfterAHugeLineCostLittleMemory) {
  testing_files::TempDir dir;
  setenv("XDG_CACHE_HOME", (dir.root() / "cache").c_str(), 1);
  const std::string huge = dir.path("huge.csv");
  {
    std::ofstream file(huge, std::ios::binary);
    file.seekp((512 << 20) - 1);
    file.put('x');
    file << "\nsecond\r\nthird\n";
  }
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"lines", "huge.csv", "2", "5"}, "second\r\nthird\n"},
      {{"lines", "--json", "huge.csv", "2"}, "\"shown\":[\"second\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const BatchResult result = RunBatch(dir.root(), c.args);
    EXPECT_EQ(result.exit, 0) << result.errors;
    EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
    EXPECT_LT(result.peakKb, 128 << 10);
  }
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace

namespace {

// A file that another program holds is refused naming the process that holds it.
TEST(Batch, AFileHeldByAnotherIsRefusedNamingItsHolder) {
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("app.csv_2020-08-12.csv"), kLog);
  const int held = open(dir.path("app.csv_2020-08-12.csv").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const BatchResult result = RunBatch(dir.root(), {"key-index", "app.csv_2020-08-12.csv"});
  close(held);
  EXPECT_EQ(result.exit, 1);
  EXPECT_NE(result.errors.find("I/O error 32: app.csv_2020-08-12.csv is held by process " +
                               std::to_string(getpid()) + ": batch_tests"),
            std::string::npos)
      << result.errors;
}

}  // namespace

namespace {

// Extract of a date file that grew appends its new lines to the key files made before, and says
// which: the summary, -v and --json.
TEST(Batch, ExtractOfAGrownDateFileReportsTheFilesItAppendedTo) {
  testing_files::TempDir dir;
  const std::string dateFile = "app.csv_2020-08-12.csv";
  testing_files::WriteBytes(dir.path(dateFile),
                            "KTQRZ-HNB0417,2020-08-12,1\r\nABCDE-XYZ0001,2020-08-12,2\r\n");
  ASSERT_EQ(RunBatch(dir.root(), {"key-index", "-q", dateFile}).exit, 0);
  ASSERT_EQ(RunBatch(dir.root(), {"extract", "-q", dateFile}).exit, 0);
  std::ofstream(dir.path(dateFile), std::ios::app | std::ios::binary)
      << "KTQRZ-HNB0417,2020-08-12,3\r\nKTQRZ-HNB0417,2020-08-12,4\r\n";
  const BatchResult result = RunBatch(dir.root(), {"extract", "-v", "--json", dateFile});
  EXPECT_EQ(result.exit, 0) << result.errors;
  EXPECT_NE(result.errors.find("Appended .... app.csv_KTQRZ-HNB0417,2020-08-12.csv"),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("done: 0 files written, 1 appended to, "), std::string::npos)
      << result.errors;
  EXPECT_NE(result.output.find("\"files\":[{\"name\":\"app.csv_KTQRZ-HNB0417,2020-08-12.csv\","
                               "\"lines\":2,\"appended\":true}]"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(testing_files::ReadBytes(dir.path("app.csv_KTQRZ-HNB0417,2020-08-12.csv")),
            "KTQRZ-HNB0417,2020-08-12,1\r\nKTQRZ-HNB0417,2020-08-12,3\r\n"
            "KTQRZ-HNB0417,2020-08-12,4\r\n");
}

}  // namespace

namespace {

// A log rotated away is followed: the split of the log that took its name takes first what the
// rotated one gained since its split, known by its own extent; given again later, by its own name
// or on standard input under the name, it takes nothing twice.
TEST(Batch, ARotatedLogIsFollowedAndTakesOnlyWhatItGained) {
  testing_files::TempDir dir;
  const auto line = [](const char* date, int n) {
    return "KTQRZ-HNB0417," + std::string(date) + ",line " + std::to_string(n) + "\r\n";
  };
  std::string rotated;
  for (int n = 1; n <= 3; ++n) rotated += line("2020-08-01", n);
  testing_files::WriteBytes(dir.path("app.csv"), rotated);
  ASSERT_EQ(RunBatch(dir.root(), {"split-date", "-q", "app.csv"}).exit, 0);
  // It gains a line, and a line that the rotation leaves unfinished; a new log takes the name.
  rotated += line("2020-08-01", 4);
  testing_files::WriteBytes(dir.path("app.csv"), rotated + "KTQRZ-HNB0417,2020-08-01,unfin");
  fs::rename(dir.path("app.csv"), dir.path("app.csv.1"));
  const std::string next = line("2020-08-02", 1) + line("2020-08-02", 2);
  testing_files::WriteBytes(dir.path("app.csv"), next);
  const BatchResult split = RunBatch(dir.root(), {"split-date", "app.csv"});
  EXPECT_EQ(split.exit, 0) << split.errors;
  EXPECT_NE(split.errors.find("Took the 1 line app.csv.1 gained before its rotation; its "
                              "last line, left unfinished by the rotation, is in no date file"),
            std::string::npos)
      << split.errors;
  EXPECT_EQ(LinesTaken(dir.root(), "app.csv"), SortedLines(rotated + next));

  // Split under its own name, as plain or compressed, it would take its lines a second time.
  ASSERT_EQ(std::system(("gzip -k " + dir.path("app.csv.1")).c_str()), 0);
  for (const std::string rotatedName : {"app.csv.1", "app.csv.1.gz"}) {
    const BatchResult own = RunBatch(dir.root(), {"split-date", "-q", rotatedName});
    EXPECT_EQ(own.exit, 1);
    EXPECT_NE(own.errors.find(rotatedName + " holds app.csv as split on "), std::string::npos)
        << own.errors;
    EXPECT_NE(own.errors.find(": split it as --name app.csv; --again splits it whole again"),
              std::string::npos)
        << own.errors;
  }
  fs::remove(dir.path("app.csv.1.gz"));
  for (const auto& entry : fs::directory_iterator(dir.root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("app.csv.1_")) << entry.path();

  // Its unfinished last line is still left out: a log rotated away never finishes it.
  const BatchResult late =
      RunBatch(dir.root(), {"split-date", "--name", "app.csv", "-"}, "app.csv.1");
  EXPECT_EQ(late.exit, 0) << late.errors;
  EXPECT_NE(late.errors.find("Took the 0 lines stdin gained before its rotation; its last line"),
            std::string::npos)
      << late.errors;
  EXPECT_EQ(LinesTaken(dir.root(), "app.csv"), SortedLines(rotated + next));
}

}  // namespace

namespace {

// Outputs of a split that stand without a usable record, and a log that begins as one taken in
// but changed inside, are never taken in again but when asked: each line once.
TEST(Batch, ASplitWhoseRecordCannotTellIsRefusedUnlessAskedAgain) {
  std::string log;
  for (int n = 1; n <= 3000; ++n)
    log += "KTQRZ-HNB0417,2020-08-12,line " + std::to_string(n) + "\r\n";
  const auto removeRecord = [](const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
      if (testing_files::IsTakenLogsRecord(entry.path())) fs::remove(entry.path());
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string refusal;
  } cases[] = {
      {"the record removed", removeRecord,
       "app.csv: its date list app.csv_ClassDate.csv stands without a record of the logs split "
       "into it, and this one may be among them; --again splits it whole again"},
      {"a byte changed inside the log",
       [&](const fs::path& folder) {
         std::string changed = log;
         changed[changed.size() - 5] = 'X';
         testing_files::WriteBytes((folder / "app.csv").string(), changed);
       },
       "app.csv: I/O error 13: app.csv begins as app.csv split on "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_files::TempDir dir;
    testing_files::WriteBytes(dir.path("app.csv"), log);
    ASSERT_EQ(RunBatch(dir.root(), {"split-date", "-q", "app.csv"}).exit, 0);
    c.spoil(dir.root());
    const auto before = Files(dir.root());
    const BatchResult refused = RunBatch(dir.root(), {"split-date", "-q", "app.csv"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.errors.find(c.refusal), std::string::npos) << refused.errors;
    EXPECT_EQ(Files(dir.root()), before);
    EXPECT_EQ(RunBatch(dir.root(), {"split-date", "-q", "--again", "app.csv"}).exit, 0);
  }
}

}  // namespace

namespace {

// On a terminal, several FILEs' standard output never continues the progress line drawn on
// standard error: each line of data begins a line of its own.
TEST(Batch, StandardOutputNeverContinuesTheProgressLine) {
  testing_files::TempDir dir;
  // Date files: no notice on standard error ends the progress line first.
  const std::vector<std::string> files = {"a.csv_2020-08-12.csv", "b.csv_2020-08-12.csv",
                                          "c.csv_2020-08-12.csv"};
  for (const std::string& name : files) testing_files::WriteBytes(dir.path(name), kLog);
  const std::string shown =
      RunOnTerminal(dir.root(), {"stage", "-j", "1", files[0], files[1], files[2]}, 80).first;
  size_t data = 0;
  for (size_t at = shown.find("file: "); at != std::string::npos;
       at = shown.find("file: ", at + 1), ++data) {
    EXPECT_TRUE(at == 0 || shown[at - 1] == '\n') << shown.substr(at > 60 ? at - 60 : 0, 80);
  }
  EXPECT_EQ(data, 3u) << shown;
}

}  // namespace
