#include <algorithm>
#include <fstream>

#include "tests/form_fixture.h"

namespace toolkit = logsifter::toolkit;

namespace {

using toolkit::Event;

// Compared byte for byte, with bare carriage returns as line breaks.
const std::string kNotice =
    "If this is an original big log, split it by date first. [Sort / Date]\r\r"
    "The data is large, so splitting takes a long time;\r\r"
    "a split can be stopped at any time with Esc or the [Stop] button.";

// The defaulted comparison lets a test check the three flags at once; the tables fill them in this
// order.
struct Buttons {
  bool sortDate, sortID, ext;
  bool operator==(const Buttons&) const = default;
};

class StageTest : public FormTest {
 protected:
  Buttons buttons() const {
    return {c.btnSortDate.isEnabled(), c.btnSortID.isEnabled(), c.btnExt.isEnabled()};
  }
};

// The order of the cases matters, because files stay in the folder: app.csv must be opened without
// its list before the next case writes that list, and the same holds for the dated file.
TEST_F(StageTest, TheFourCases) {
  std::filesystem::create_directories(path("run_2020"));
  const struct {
    std::string file;
    std::string list;  // written beside it when not empty
    Buttons buttons;
    bool notice;
    std::vector<std::string> entries;
  } cases[] = {
      {"app.csv", "", {true, false, false}, true, {}},
      {"app.csv", "app.csv_ClassDate.csv", {false, true, false}, false, {"app.csv_Null.csv,0,x"}},
      {"app.csv_2020-08-12.csv", "", {false, true, true}, false, {}},
      {"app.csv_2020-08-12.csv",
       "app.csv_2020-08-12.csv_SortID.csv",
       {false, false, true},
       false,
       {"KTQRZ-HNB0417,2020-08-12"}},
      // The folder's "_20" tells nothing of the file in it.
      {"run_2020/app.csv", "", {true, false, false}, true, {}},
  };
  for (const auto& s : cases) {
    write(s.file, "line\r\n");
    if (!s.list.empty()) {
      // The header says 17 while a case has one row, so a LineCount of 17 can only come from the
      // header.
      std::string list = "17\r\n";
      for (const auto& entry : s.entries) list += entry + "\r\n";
      write(s.list, list);
    }
    // The boxes collect messages over the whole test, so they are emptied for each case.
    c.boxes.messages.clear();
    c.edtExtFile.setText("kept");
    open(s.file);
    EXPECT_EQ(buttons(), s.buttons) << s.file << " " << s.list;
    EXPECT_EQ(c.boxes.messages,
              s.notice ? std::vector<std::string>{kNotice} : std::vector<std::string>{});
    EXPECT_EQ(c.lbExtFiles.entries, s.entries);
    EXPECT_EQ(c.lbExtFiles.selectedIndex(), s.entries.empty() ? -1 : 0);
    EXPECT_EQ(state.LineCount, s.list.empty() ? 50 : 17);
    EXPECT_EQ(c.edtExtFile.text(), "kept");
    EXPECT_TRUE(c.boxes.errors.empty());
  }
}

// The dated file first leaves ID and Ext enabled. A readable ClassDate list would leave only ID
// enabled, so unchanged buttons show that the failed load stopped before setting them.
TEST_F(StageTest, AListWhoseHeaderIsNoNumberKeepsTheButtons) {
  write("d.csv_2020-08-12.csv", "x\r\n");
  open("d.csv_2020-08-12.csv");
  const Buttons before = buttons();
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"12 \r\nKEY\r\n", "'12 ' is not a valid integer value."},
      {"", "'' is not a valid integer value."},
  };
  for (const auto& s : cases) {
    write("app.csv", "line\r\n");
    write("app.csv_ClassDate.csv", s.content);
    c.boxes.errors.clear();
    open("app.csv");
    EXPECT_EQ(c.boxes.errors, std::vector<std::string>{s.error});
    EXPECT_EQ(buttons(), before);
    EXPECT_EQ(c.lbExtFiles.count(), 0);
    // The failed load must have closed the list file too.
    EXPECT_EQ(testing_files::OpenFilesUnder(dir.root()), std::vector<std::string>{});
  }
}

// The byte order mark and the blanks before 3 are passed over. The empty line and the one-byte "A"
// are skipped, while "AB" is long enough. FF FE is two bytes and is kept, each invalid byte shown
// as U+FFFD.
TEST_F(StageTest, ListLoadingSkipsShortLinesAndAMark) {
  write("app.csv", "x\r\n");
  write("app.csv_ClassDate.csv", "\xEF\xBB\xBF   3\r\n\r\nA\r\nAB\r\n\xFF\xFE\r\n");
  open("app.csv");
  EXPECT_EQ(state.LineCount, 3);
  EXPECT_EQ(c.lbExtFiles.entries, (std::vector<std::string>{"AB", "\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

}  // namespace

namespace {

// A log split before that grew since offers Sort / Date again, saying how much is new; split, it
// lists every date file, and unchanged it keeps the buttons of a log with its date list.
TEST_F(StageTest, ALogThatGrewSinceItsSplitIsOfferedForTheNewPart) {
  write("app.csv", "KTQRZ-HNB0417,2020-08-12,first\r\n");
  open("app.csv");
  click(Event::btnSortDateClick);
  const std::string grown = "KTQRZ-HNB0417,2020-08-12,first\r\nKTQRZ-HNB0417,2020-08-13,new\r\n";
  write("app.csv", grown);
  c.boxes.messages.clear();
  open("app.csv");
  EXPECT_EQ(buttons(), (Buttons{true, true, false}));
  ASSERT_EQ(c.boxes.messages.size(), 1u);
  EXPECT_TRUE(c.boxes.messages[0].starts_with("This log grew by 30 bytes since its split on "))
      << c.boxes.messages[0];
  click(Event::btnSortDateClick);
  EXPECT_TRUE(c.boxes.questions.empty());
  // Finished, it looks finished: the bar full, and the box says what Counting counts.
  EXPECT_EQ(c.ProgressBar1.position(), 100);
  EXPECT_TRUE(std::any_of(c.boxes.messages.begin(), c.boxes.messages.end(), [](const auto& text) {
    return text.starts_with("Split the 30 bytes appended since ") &&
           text.ends_with(": 1 line, which Counting shows; the lines before were split then.");
  })) << testing::PrintToString(c.boxes.messages);
  EXPECT_EQ(c.lbExtFiles.count(), 3);
  EXPECT_EQ(read("app.csv_2020-08-13.csv"), "KTQRZ-HNB0417,2020-08-13,new\r\n");
  EXPECT_EQ(read("app.csv_2020-08-12.csv"), "KTQRZ-HNB0417,2020-08-12,first\r\n");
  open("app.csv");
  EXPECT_EQ(buttons(), (Buttons{false, true, false}));
}

}  // namespace

namespace {

// A date file that grew since its ID list shows the list, offers Sort / ID and says the list is
// older; Sort / ID brings the list up to date.
TEST_F(StageTest, ADateFileThatGrewSinceItsIdListOffersSortId) {
  write("app.csv_2020-08-12.csv", "KTQRZ-HNB0417,2020-08-12,first\r\n");
  open("app.csv_2020-08-12.csv");
  click(Event::btnSortIDClick);
  std::ofstream(path("app.csv_2020-08-12.csv"), std::ios::app)
      << "ABCDE-XYZ0001,2020-08-12,new\r\n";
  c.boxes.messages.clear();
  open("app.csv_2020-08-12.csv");
  EXPECT_EQ(buttons(), (Buttons{false, true, true}));
  EXPECT_EQ(c.boxes.messages,
            std::vector<std::string>{"The ID list is older than this file: Sort / ID brings it up "
                                     "to date."});
  EXPECT_EQ(c.lbExtFiles.entries, std::vector<std::string>{"KTQRZ-HNB0417,2020-08-12"});
  click(Event::btnSortIDClick);
  EXPECT_EQ(c.lbExtFiles.entries,
            (std::vector<std::string>{"ABCDE-XYZ0001,2020-08-12", "KTQRZ-HNB0417,2020-08-12"}));
  c.boxes.messages.clear();
  open("app.csv_2020-08-12.csv");
  EXPECT_EQ(buttons(), (Buttons{false, false, true}));
  EXPECT_TRUE(c.boxes.messages.empty());
}

}  // namespace

namespace {

// A date file that grew since its ID list and key files were made says so and offers Sort / ID;
// Sort / ID and Extract bring both up to date. Key files of a date file that changed otherwise
// are made anew only when the user says so: No, the default, leaves them as they are.
TEST_F(StageTest, ADateFileThatGrewSinceItsListsIsBroughtUpToDate) {
  const std::string dateFile = "app.csv_2020-08-12.csv";
  const std::string keyFile = "app.csv_KTQRZ-HNB0417,2020-08-12.csv";
  write(dateFile, "KTQRZ-HNB0417,2020-08-12,first\r\n");
  open(dateFile);
  click(Event::btnSortIDClick);
  click(Event::btnExtClick);
  write(dateFile,
        "KTQRZ-HNB0417,2020-08-12,first\r\nKTQRZ-HNB0417,2020-08-12,second\r\n"
        "ABCDE-XYZ0001,2020-08-12,new key\r\n");
  c.boxes.messages.clear();
  open(dateFile);
  EXPECT_EQ(buttons(), (Buttons{false, true, true}));
  EXPECT_EQ(c.boxes.messages,
            std::vector<std::string>{"The ID list is older than this file: Sort / ID brings it "
                                     "up to date."});
  click(Event::btnSortIDClick);
  EXPECT_EQ(c.lbExtFiles.count(), 2);
  click(Event::btnExtClick);
  EXPECT_TRUE(c.boxes.questions.empty());
  EXPECT_EQ(read(keyFile), "KTQRZ-HNB0417,2020-08-12,first\r\nKTQRZ-HNB0417,2020-08-12,second\r\n");
  EXPECT_EQ(read("app.csv_ABCDE-XYZ0001,2020-08-12.csv"), "ABCDE-XYZ0001,2020-08-12,new key\r\n");

  write(dateFile, "KTQRZ-HNB0417,2020-08-12,rewritten\r\n");
  open(dateFile);
  click(Event::btnExtClick);
  ASSERT_EQ(c.boxes.questions.size(), 1u);
  EXPECT_EQ(c.boxes.questions[0],
            "2 key files of app.csv_2020-08-12.csv are older than it: it changed since otherwise "
            "than by growing. Make them anew from it?");
  EXPECT_EQ(read(keyFile), "KTQRZ-HNB0417,2020-08-12,first\r\nKTQRZ-HNB0417,2020-08-12,second\r\n");
  c.boxes.answerYes = true;
  click(Event::btnExtClick);
  EXPECT_EQ(read(keyFile), "KTQRZ-HNB0417,2020-08-12,rewritten\r\n");
}

}  // namespace
