// The commands as the engine runs them, without a window: files and events for tables of inputs,
// and a stop at every event of each command, which must leave nothing partial and let a rerun
// give the files of an uninterrupted run.
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;
using logsifter::engine::Context;
using logsifter::engine::Counts;

using Files = std::map<std::string, std::string>;
using testing_files::FilesIn;
using Names = std::vector<std::string>;

// Every event as a line of text; a stop is requested at the event numbered `stopAt` (from 1).
class RecordedEvents : public logsifter::engine::Events {
 public:
  std::vector<std::string> lines;
  // Zero never matches, because a line is pushed before the size is compared, so a run left at the
  // default records everything and asks for no stop.
  int stopAt = 0;
  logsifter::engine::StopRequest* stop = nullptr;

  void readingStarted(double, const Counts& counts) override { add("started" + text(counts)); }
  void outputBegun(const std::string& fileName) override { add("output " + name(fileName)); }
  void progress(const Counts& counts) override { add("progress" + text(counts)); }
  void linesSorted(int32_t clean, int32_t other, const Counts& counts) override {
    add("sorted " + std::to_string(clean) + "/" + std::to_string(other) + text(counts));
  }
  void entryReached(int32_t index, const std::string& entry) override {
    add("entry " + std::to_string(index) + " " + entry);
  }
  void keyDone(const std::string& fileName, const Counts& counts) override {
    add("key " + name(fileName) + text(counts));
  }
  void keySkipped() override { add("skipped"); }
  void listSaved(const std::string& fileName) override { add("list " + name(fileName)); }

 private:
  static std::string name(const std::string& fileName) {
    return fs::path(fileName).filename().string();
  }
  // The outputs part appears whenever the command supplies that count, even a zero: Extract by key
  // starts with "0 outputs", while Split by date starts with no such part.
  static std::string text(const Counts& c) {
    return " " + std::to_string(c.lines) + " lines " + std::to_string(c.bytes) + " bytes" +
           (c.outputs ? " " + std::to_string(*c.outputs) + " outputs" : "");
  }
  // Records first and compares after, so the event that triggers the stop is itself in `lines`.
  // With `stopAt` 3 the third push makes the size 3 and requests the stop; the equality makes that
  // happen once, and acting on the request is left to the command.
  void add(std::string line) {
    lines.push_back(std::move(line));
    if (int(lines.size()) == stopAt) stop->request();
  }
};

// One command of the engine on a file of a folder.
struct Command {
  const char* name;
  std::string input;
  std::function<void(const std::string& input, const Context& context)> run;
};

const std::vector<std::string> kKeys = {"AAAAAAAAAAAAA,2020-08-12", "BBBBBBBBBBBBB,2020-08-12",
                                        "CCCCCCCCCCCCC,2020-08-12", "DDDDDDDDDDDDD,2020-08-12"};

// The raw log feeds the two splits and the date file feeds the other two, so a folder must hold
// both names before all four can run. What the commands return is dropped: the tests judge by
// events, files and the exception of a stop.
std::vector<Command> Commands() {
  using namespace logsifter::engine;
  return {
      {"split by date", "app.csv", [](auto& in, auto& c) { SplitByDate(in, c); }},
      {"key index", "app.csv_2020-08-12.csv", [](auto& in, auto& c) { KeyIndex(in, c); }},
      {"extract by key", "app.csv_2020-08-12.csv",
       [](auto& in, auto& c) { ExtractByKey(in, kKeys, c); }},
      {"error split", "app.csv", [](auto& in, auto& c) { ErrorSplit(in, c); }},
  };
}

// Holds what the context points to, so it must outlive the command and stay where it was built:
// the context of a copy would still point at the first object's stop and events.
struct EngineRun {
  RecordedEvents events;
  logsifter::engine::StopRequest stop;
  Context context;
  explicit EngineRun(size_t openFiles = 1024) {
    context.budget.openFiles = openFiles;
    // A quarter of a day past midnight, which the date list shows as 6:00:00 am.
    context.now = [] { return 46000.25; };
    context.settings.collationLocale = "en_US";
    context.stop = &stop;
    context.events = &events;
    events.stop = &stop;
  }
};

TEST(Engine, FilesAndEventsOfEachCommand) {
  // Four lines take 28 bytes with their CRLF and the second takes 27. The expected 140 bytes are 5
  // x 28, not the 139 on disk, so each line is counted as if it ended in CRLF. Error split's 112
  // is 4 x 28, the first line being left out.
  const std::string log =
      "AAAAAAAAAAAAA,2020-08-12,1\r\n"
      "BBBBBBBBBBBBB,2020-08-12,2\n"
      "CCCCCCCCCCCCC,2020-08-13,3\r\n"
      "Mclean record,2020-08-12,4\r\n"
      "AAAAAAAAAAAAA,2020-08-12,5\r\n";
  // The outputs figure differs in meaning. Split by date reports 3 because the dates run 12, 13,
  // 12 and the first file is begun twice; Key index reports 4 distinct keys; Extract by key gives
  // the lines found for the key at hand, 2 for A and 0 for C, whose line is dated the 13th.
  const struct {
    const char* command;
    Files before;
    std::vector<std::string> events;
    Files after;  // the files made or changed
  } cases[] = {
      {"split by date",
       {{"app.csv_2020-08-13.csv", "old\r\n"}},
       {"started 0 lines 0 bytes", "output app.csv_2020-08-12.csv", "output app.csv_2020-08-13.csv",
        "output app.csv_2020-08-12.csv", "progress 5 lines 140 bytes 3 outputs",
        "list app.csv_ClassDate.csv"},
       {{"app.csv_Null.csv", ""},
        {"app.csv_2020-08-12.csv",
         "AAAAAAAAAAAAA,2020-08-12,1\r\nBBBBBBBBBBBBB,2020-08-12,2\r\n"
         "Mclean record,2020-08-12,4\r\nAAAAAAAAAAAAA,2020-08-12,5\r\n"},
        {"app.csv_2020-08-13.csv", "old\r\nCCCCCCCCCCCCC,2020-08-13,3\r\n"},
        {"app.csv_ClassDate.csv",
         "5\r\napp.csv_2020-08-12.csv,2,6:00:00 am\r\napp.csv_2020-08-13.csv,1,6:00:00 am\r\n"
         "app.csv_Null.csv,0,6:00:00 am\r\n"}}},
      {"key index",
       {},
       {"started 0 lines 0 bytes", "progress 5 lines 140 bytes 4 outputs",
        "list app.csv_2020-08-12.csv_SortID.csv"},
       {{"app.csv_2020-08-12.csv_SortID.csv",
         "5\r\nAAAAAAAAAAAAA,2020-08-12\r\nBBBBBBBBBBBBB,2020-08-12\r\n"
         "CCCCCCCCCCCCC,2020-08-13\r\nMclean record,2020-08-12\r\n"}}},
      {"extract by key",
       {{"app.csv_BBBBBBBBBBBBB,2020-08-12.csv", "done before"}},
       {"started 0 lines 0 bytes 0 outputs", "entry 0 AAAAAAAAAAAAA,2020-08-12",
        "key app.csv_AAAAAAAAAAAAA,2020-08-12.csv 5 lines 140 bytes 2 outputs",
        "entry 1 BBBBBBBBBBBBB,2020-08-12", "skipped", "entry 2 CCCCCCCCCCCCC,2020-08-12",
        "key app.csv_CCCCCCCCCCCCC,2020-08-12.csv 5 lines 140 bytes 0 outputs",
        "entry 3 DDDDDDDDDDDDD,2020-08-12",
        "key app.csv_DDDDDDDDDDDDD,2020-08-12.csv 5 lines 140 bytes 0 outputs"},
       {{"app.csv_AAAAAAAAAAAAA,2020-08-12.csv",
         "AAAAAAAAAAAAA,2020-08-12,1\r\nAAAAAAAAAAAAA,2020-08-12,5\r\n"},
        {"app.csv_BBBBBBBBBBBBB,2020-08-12.csv", "done before"},
        {"app.csv_CCCCCCCCCCCCC,2020-08-12.csv", ""},
        {"app.csv_DDDDDDDDDDDDD,2020-08-12.csv", ""}}},
      {"error split",
       {{"app.csv_New.csv", "replaced"}},
       {"started 0 lines 0 bytes", "sorted 1/3 4 lines 112 bytes"},
       {{"app.csv_New.csv", "Mclean record,2020-08-12,4\r\n"},
        {"app.csv_Err.csv",
         "BBBBBBBBBBBBB,2020-08-12,2\r\nCCCCCCCCCCCCC,2020-08-13,3\r\n"
         "AAAAAAAAAAAAA,2020-08-12,5\r\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (const Command& command : Commands()) {
      if (command.name != std::string(c.command)) continue;
      testing_files::TempDir dir;
      Files expected = c.before;
      expected[command.input] = log;
      // Only the starting files go to disk here. The results are laid over the same map
      // afterwards, so files absent from `after`, the input among them, are expected to stay as
      // they were.
      for (const auto& [name, content] : expected) {
        testing_files::WriteBytes(dir.path(name), content);
      }
      for (const auto& [name, content] : c.after) expected[name] = content;
      EngineRun run;
      command.run(dir.path(command.input), run.context);
      EXPECT_EQ(run.events.lines, c.events);
      EXPECT_EQ(FilesIn(dir.root()), expected);
    }
  }
}

TEST(Engine, TheRecordLayoutIsAnInput) {
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("iso.csv"),
                            "2020-08-12T10:00:00,u1,x\r\n2020-08-13T11:00:00,u2,y\r\n");
  EngineRun run;
  // Positions count from 1: the ten characters from the first one are both the date, which names
  // the split file, and the whole key, which the index lists.
  run.context.layout.dateStart = {1};
  run.context.layout.keyLength = {10};
  logsifter::engine::SplitByDate(dir.path("iso.csv"), run.context);
  EXPECT_EQ(testing_files::ReadBytes(dir.path("iso.csv_2020-08-13.csv")),
            "2020-08-13T11:00:00,u2,y\r\n");
  const auto result = logsifter::engine::KeyIndex(dir.path("iso.csv"), run.context);
  EXPECT_EQ(testing_files::ReadBytes(result.idList), "2\r\n2020-08-12\r\n2020-08-13\r\n");
}

TEST(Engine, DateListEntriesUnderTheInstalledLocales) {
  const std::string previous = setlocale(LC_ALL, nullptr);
  const struct {
    const char* locale;
    const char* entry;
  } cases[] = {
      {"ko_KR.UTF-8", "app.csv_2020-08-12.csv,1,오후 3:41:42"},
      {"ja_JP.UTF-8", "app.csv_2020-08-12.csv,1,15:41:42"},
      {"en_US.UTF-8", "app.csv_2020-08-12.csv,1,03:41:42 PM"},
      {"de_DE.UTF-8", "app.csv_2020-08-12.csv,1,15:41:42"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(setlocale(LC_ALL, c.locale), nullptr) << c.locale << " is not installed";
    testing_files::TempDir dir;
    testing_files::WriteBytes(dir.path("app.csv"), "AAAAAAAAAAAAA,2020-08-12,1\r\n");
    EngineRun run;
    // 15:41:42 is 56502 seconds, about 0.654 of a day; an afternoon hour tells the 12-hour locales
    // from the 24-hour ones.
    run.context.now = [] { return 46000 + (15 * 3600 + 41 * 60 + 42) / 86400.0; };
    // Has to come after setlocale, since the settings follow the locale then in force, and it
    // replaces those that EngineRun put in.
    run.context.settings = logsifter::ReadRegionalSettings();
    logsifter::engine::SplitByDate(dir.path("app.csv"), run.context);
    EXPECT_NE(testing_files::ReadBytes(dir.path("app.csv_ClassDate.csv")).find(c.entry),
              std::string::npos)
        << c.locale;
  }
  setlocale(LC_ALL, previous.c_str());
}

// A log of 300001 lines in runs of dates, a date file that is the same log, and outputs of an
// earlier run standing beside them: every command reports often enough to be stopped at many
// points, and each finds something it must not spoil.
Files Prepare(const fs::path& folder) {
  std::string log;
  for (int i = 0; i < 300001; ++i) {
    // Integer division gives eight runs, seven of 40000 lines and a last one of 20001, dated 10,
    // 11, 12, 10, 11, 12, 10, 11, so Split by date returns to files it has already left.
    const std::string date = "2020-08-1" + std::to_string(i / 40000 % 3);
    // The index goes 0, 3, 2, 1, so neighbouring lines have different keys. The cut at 14 keeps
    // the 13 letters and the comma, and every fifth line ends in a lone LF.
    log += kKeys[size_t(i * 7 % 4)].substr(0, 14) + date + "," + std::to_string(i) +
           (i % 5 ? "\r\n" : "\n");
  }
  const Files files = {{"app.csv", log},
                       {"app.csv_2020-08-12.csv", log},
                       {"app.csv_2020-08-11.csv", "appended by an earlier run\r\n"},
                       {"app.csv_Null.csv", "made by an earlier run\r\n"},
                       {"app.csv_New.csv", "new of an earlier run\r\n"},
                       {"app.csv_Err.csv", "err of an earlier run\r\n"},
                       {"app.csv_2020-08-12.csv_SortID.csv", "0\r\n"}};
  for (const auto& [name, content] : files)
    testing_files::WriteBytes((folder / name).string(), content);
  return files;
}

TEST(Engine, AStopAtAnyEventLeavesNothingPartialAndARerunCompletes) {
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.name);
    // Two files open at most in a batch of Extract: four batches, so stops fall between them.
    const size_t openFiles = 34;
    testing_files::TempDir reference;
    const Files before = Prepare(reference.root());
    EngineRun uninterrupted(openFiles);
    command.run(reference.path(command.input), uninterrupted.context);
    const Files expected = FilesIn(reference.root());
    const int events = int(uninterrupted.events.lines.size());
    ASSERT_GE(events, 4);

    int stopped = 0;
    for (int stopAt = 1; stopAt <= events; ++stopAt) {
      SCOPED_TRACE("stopped at event " + std::to_string(stopAt));
      testing_files::TempDir dir;
      Prepare(dir.root());
      EngineRun run(openFiles);
      run.events.stopAt = stopAt;
      // A request made at a late event may come after the last point where the command looks for
      // it; the run then finishes normally and must give the full result instead of throwing.
      try {
        command.run(dir.path(command.input), run.context);
        EXPECT_EQ(testing_files::DifferingFiles(FilesIn(dir.root()), expected), Names{});
      } catch (const logsifter::engine::Stopped&) {
        ++stopped;
        // Only whole key files may have been added.
        for (const auto& [name, content] : FilesIn(dir.root())) {
          if (before.contains(name)) {
            EXPECT_EQ(content, before.at(name)) << name;
          } else {
            // A file that was not there before must be named like a key file, with a comma before
            // the year. A date file newly made by a stopped split has no such comma and fails
            // here.
            EXPECT_TRUE(name.starts_with("app.csv_") && name.find(",2020") != std::string::npos)
                << name;
            EXPECT_EQ(content, expected.at(name)) << name;
          }
        }
        // A new run brings a stop nobody has asked for, while the folder stays as the stop left
        // it: a split that had kept part of its appended lines would now show them twice.
        EngineRun rerun(openFiles);
        command.run(dir.path(command.input), rerun.context);
        EXPECT_EQ(testing_files::DifferingFiles(FilesIn(dir.root()), expected), Names{});
      }
    }
    // Keeps the sweep from passing on a command that runs to the end without heeding the stop.
    EXPECT_GE(stopped, 3);
  }
}

}  // namespace
