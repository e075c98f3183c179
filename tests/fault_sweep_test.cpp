// Every command and the list loader, with the N-th file-system call failing, for every N until the
// command completes: it must end with an error text or complete, leave its input unchanged, never
// leave a partial key file under its name or a temporary file, and a run without the fault must
// then give the files of an uninterrupted run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "main/form.h"
#include "tests/test_files.h"
#include "toolkit/headless/headless.h"

namespace records = logsifter::records;
namespace toolkit = logsifter::toolkit;

namespace {

namespace fs = std::filesystem;
using testing_files::FaultyFileSystem;
using testing_files::ReadBytes;
using testing_files::WriteBytes;
using toolkit::Event;

const std::string kLog =
    "AAAAAAAAAAAAA,2020-08-12,1\r\n"
    "BBBBBBBBBBBBB,2020-08-12,2\r\n"
    "AAAAAAAAAAAAA,2020-08-13,3\r\n"
    "CCCCCCCCCCCCC,2020-08-12,4\r\n"
    "Mclean record,2020-08-12,5\r\n";
const std::string kDateFile = "day.csv_2020-08-12.csv";
const std::string kIdList =
    "4\r\nAAAAAAAAAAAAA,2020-08-12\r\nBBBBBBBBBBBBB,2020-08-12\r\nCCCCCCCCCCCCC,2020-08-12\r\n"
    "ZZZZZZZZZZZZZ,2020-08-12\r\n";

// One window in a folder of its own, holding a raw log, a date file and its ID list.
struct Session {
  testing_files::TempDir dir;
  toolkit::headless::Controls c;
  logsifter::RunState state;
  std::unique_ptr<logsifter::TForm1> form;

  Session() {
    WriteBytes(dir.path("app.csv"), kLog);
    WriteBytes(dir.path(kDateFile), kLog);
    WriteBytes(dir.path(kDateFile + "_SortID.csv"), kIdList);
    // A date file of an earlier log of the same name, which Split by date appends to.
    WriteBytes(dir.path("app.csv_2020-08-13.csv"), "earlier\r\n");
    logsifter::Environment environment{
        [] { return 46000.25; }, [] { return logsifter::RegionalSettings(); }, {}};
    form = std::make_unique<logsifter::TForm1>(c.view(), state, environment);
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(dir.root())) {
      if (testing_files::IsTakenLogsRecord(entry.path())) continue;
      contents[entry.path().filename()] = ReadBytes(entry.path());
    }
    return contents;
  }
};

struct Command {
  const char* name;
  std::string file;  // chosen before the command runs
  Event event;
  bool opensFirst;  // chosen through Open, which loads the file's list
};

// Runs `command` in `session`, failing from call `failAt` on (0: never).
void RunCommand(Session& session, const Command& command, FaultyFileSystem& faults) {
  const std::string chosen = session.dir.path(command.file);
  if (command.opensFirst) {
    session.c.OpenDialog1.choose(chosen);
    session.form->handle(Event::btnOpenClick);
  } else {
    session.c.OpenDialog1.choose(chosen);
    if (command.event != Event::btnErrorCheckClick) session.c.OpenDialog1.execute();
  }
  records::FileSystemOverride seam(faults);
  session.form->handle(command.event);
}

TEST(FaultSweep, EveryFailedCallEndsCleanlyAndARerunCompletes) {
  const std::vector<Command> commands = {
      {"open", "app.csv", Event::btnOpenClick, false},
      {"split by date", "app.csv", Event::btnSortDateClick, false},
      {"key index", kDateFile, Event::btnSortIDClick, false},
      {"extract by key", kDateFile, Event::btnExtClick, true},
      {"error split", "app.csv", Event::btnErrorCheckClick, false},
      {"list loading", kDateFile, Event::btnOpenClick, false},
  };
  for (const Command& command : commands) {
    Session clean;
    FaultyFileSystem counter;
    RunCommand(clean, command, counter);
    ASSERT_TRUE(clean.c.boxes.errors.empty()) << command.name << ": " << clean.c.boxes.errors[0];
    const auto expected = clean.files();
    for (bool andLater : {false, true}) {
      for (int n = 1; n <= counter.calls; ++n) {
        SCOPED_TRACE(std::string(command.name) + " failing call " + std::to_string(n) +
                     (andLater ? " and later" : ""));
        Session faulty;
        FaultyFileSystem faults;
        faults.failAt = n;
        faults.andLater = andLater;
        faults.error = n % 2 ? ENOSPC : EIO;
        RunCommand(faulty, command, faults);
        for (const std::string& error : faulty.c.boxes.errors) {
          EXPECT_TRUE(error.starts_with("I/O error") || error.starts_with("Cannot create file") ||
                      error == "File access denied." || error == "File not found.")
              << error;
        }
        const auto after = faulty.files();
        EXPECT_EQ(after.at("app.csv"), kLog);
        EXPECT_EQ(after.at(kDateFile), kLog);
        for (const auto& [name, content] : after) {
          // A temporary file stands only where removing it failed; the rerun removes it.
          EXPECT_FALSE(name.ends_with(".tmp") && !faults.failedUnlink)
              << name << " after a failed " << faults.lastFailed.load();
          if (name.starts_with("day.csv_") && name.find(",2020") != std::string::npos) {
            EXPECT_EQ(content, expected.at(name)) << "a key file stands incomplete: " << name;
          }
        }
        // A split whose date list stands completed, whatever failed after it.
        const bool splitCompleted = after.contains("app.csv_ClassDate.csv");
        faulty.c.boxes.errors.clear();
        FaultyFileSystem none;
        RunCommand(faulty, command, none);
        EXPECT_TRUE(faulty.c.boxes.errors.empty()) << faulty.c.boxes.errors.front();
        if (!splitCompleted || command.event != Event::btnSortDateClick) {
          // A split that failed is undone by the next one, which then appends the log once.
          EXPECT_EQ(testing_files::DifferingFiles(faulty.files(), expected),
                    std::vector<std::string>{});
        } else {
          // A split that completed is appended to by the next; the list is made anew.
          EXPECT_EQ(faulty.files().at("app.csv_ClassDate.csv"),
                    expected.at("app.csv_ClassDate.csv"));
        }
      }
    }
  }
}

}  // namespace
