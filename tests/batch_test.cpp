// The batch front end writes the files of the window's commands, byte for byte, and reports as a
// command-line program should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "main/form.h"
#include "tests/test_files.h"
#include "toolkit/headless/headless.h"

namespace {

namespace fs = std::filesystem;
using toolkit::Event;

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
};

BatchResult RunBatch(const fs::path& folder, const std::vector<std::string>& args) {
  const std::string out = (folder / ".stdout").string();
  const std::string err = (folder / ".stderr").string();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(LOGSIFTER_BATCH)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(LOGSIFTER_BATCH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  BatchResult result{WEXITSTATUS(status), testing_files::ReadBytes(err),
                     testing_files::ReadBytes(out)};
  fs::remove(out);
  fs::remove(err);
  return result;
}

// The files of a folder; the time of day in date-list entries is left out.
std::map<std::string, std::string> Files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string content = testing_files::ReadBytes(entry.path());
    if (entry.path().string().ends_with("_ClassDate.csv")) {
      content = std::regex_replace(content, std::regex(",[^,\r]*\r\n"), ",TIME\r\n");
    }
    files[entry.path().filename()] = content;
  }
  return files;
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing_files::TempDir window;
    testing_files::TempDir batch;
    Prepare(window.root());
    Prepare(batch.root());

    toolkit::headless::Controls controls;
    logsifter::RunState state;
    logsifter::RegionalSettings settings;
    settings.collationLocale = "C";
    logsifter::TForm1 form(controls.view(), state, {logsifter::Now, [&] { return settings; }, {}});
    controls.OpenDialog1.choose((window.root() / c.file).string());
    if (c.throughOpen) {
      form.handle(Event::btnOpenClick);
    } else if (c.event != Event::btnErrorCheckClick) {
      controls.OpenDialog1.execute();
    }
    form.handle(c.event);
    ASSERT_TRUE(controls.boxes.errors.empty());

    const BatchResult result = RunBatch(batch.root(), {c.command, c.file});
    EXPECT_EQ(result.exit, 0) << result.errors;
    EXPECT_EQ(Files(batch.root()), Files(window.root()));
  }
}

TEST(Batch, ExitCodesAndErrorTexts) {
  testing_files::TempDir dir;
  Prepare(dir.root());
  const BatchResult missing = RunBatch(dir.root(), {"split-date", "missing.csv"});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.errors.find("File not found."), std::string::npos);

  testing_files::WriteBytes((dir.root() / "bad.csv_2020-01-01.csv").string(), "x\r\n");
  testing_files::WriteBytes((dir.root() / "bad.csv_2020-01-01.csv_SortID.csv").string(), "1 \r\n");
  const BatchResult badList = RunBatch(dir.root(), {"extract", "bad.csv_2020-01-01.csv"});
  EXPECT_EQ(badList.exit, 1);
  EXPECT_NE(badList.errors.find("'1 ' is not a valid integer value."), std::string::npos);

  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {}, {"split-date"}, {"sort", "app.csv"}, {"split-date", "a", "b"}}) {
    EXPECT_EQ(RunBatch(dir.root(), wrong).exit, 2);
  }
  const BatchResult help = RunBatch(dir.root(), {"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.output.find("error-split FILE"), std::string::npos);
  EXPECT_EQ(RunBatch(dir.root(), {"--version"}).output, "logsifter-batch 2.0\n");

  const BatchResult listed = RunBatch(dir.root(), {"extract", "app.csv_2020-08-12.csv", "--list",
                                                   "app.csv_2020-08-12.csv_SortID.csv"});
  EXPECT_EQ(listed.exit, 0) << listed.errors;
  EXPECT_NE(listed.errors.find("No. Save Files : 2 ( app.csv_2020-08-12.csv )"), std::string::npos);
}

TEST(Batch, ControlCharactersOfALogAreShownEscaped) {
  testing_files::TempDir dir;
  testing_files::WriteBytes((dir.root() / "esc.csv").string(),
                            "AB\x1b]0;title\x07"
                            "CD,2020-08-12\r\n");
  const BatchResult result = RunBatch(dir.root(), {"preview", "esc.csv"});
  EXPECT_EQ(result.exit, 0);
  EXPECT_NE(result.errors.find("1 | AB\\x1B]0;title\\x07CD,2020-08-12\n"), std::string::npos)
      << result.errors;
  EXPECT_EQ(result.errors.find('\x1b'), std::string::npos);
}

TEST(Batch, StageOfTheFourCases) {
  testing_files::TempDir dir;
  Prepare(dir.root());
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

TEST(Batch, ProgressAsLinesWhenNotATerminal) {
  testing_files::TempDir dir;
  std::string log;
  for (int i = 0; i < 250000; ++i) log += "AAAAAAAAAAAAA,2020-08-12,x\r\n";
  testing_files::WriteBytes((dir.root() / "big.csv").string(), log);
  const BatchResult result = RunBatch(dir.root(), {"key-index", "big.csv"});
  EXPECT_EQ(result.exit, 0);
  // The first refresh, then none within five seconds, then the last.
  EXPECT_NE(result.errors.find("100000 lines"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("[####################] 100%"), std::string::npos);
  EXPECT_EQ(result.errors.find('\r'), std::string::npos);
}

}  // namespace
