/*
 * Drives the form's split-by-date command, and in one test the key index and error split as well,
 * through files on disk and simulated clicks. A test writes a log, opens it, clicks, then compares
 * the date files, the date list and what the controls and boxes recorded. State carries over
 * between the splits of a test: date files gain lines, and a record of what was split decides
 * whether a later split runs, asks first or takes only what is new. A question counts as answered
 * No until answerYes is set.
 */
#include "tests/form_fixture.h"

namespace toolkit = logsifter::toolkit;

namespace {

using toolkit::Event;

// The ids passed in are 13 characters long, so the date starts right after the comma at offset 13.
// An id of another length would shift what the split takes for the date.
std::string Record(const std::string& id, const std::string& date, const std::string& rest = "") {
  return id + "," + date + rest;
}

class SplitByDateTest : public FormTest {
 protected:
  void split(const std::string& name) {
    // Opening comes first because the click works on the log chosen here; without one it does
    // nothing.
    open(name);
    click(Event::btnSortDateClick);
  }
  std::string list() { return read("app.csv_ClassDate.csv"); }
};

TEST_F(SplitByDateTest, RunsOfDatesGoToTheirFilesAndTheDateListRecordsEachRun) {
  const std::string a1 = Record("AAAAAAAAAAAAA", "2020-08-12", ",1");
  const std::string a2 = Record("BBBBBBBBBBBBB", "2020-08-12", ",2");
  const std::string b1 = Record("CCCCCCCCCCCCC", "2020-08-13", ",3");
  const std::string a3 = Record("DDDDDDDDDDDDD", "2020-08-12", ",4");
  // Mixed line ends on purpose: CRLF, a bare LF, CRLF and none at the end. The outputs below must
  // all end their lines with CRLF.
  write("app.csv", a1 + "\r\n" + a2 + "\n" + b1 + "\r\n" + a3);
  split("app.csv");
  EXPECT_TRUE(c.boxes.errors.empty()) << c.boxes.errors.front();
  EXPECT_EQ(read("app.csv_Null.csv"), "");
  EXPECT_EQ(read("app.csv_2020-08-12.csv"), a1 + "\r\n" + a2 + "\r\n" + a3 + "\r\n");
  EXPECT_EQ(read("app.csv_2020-08-13.csv"), b1 + "\r\n");
  // The header is the line count. The entries stand grouped by file name, not in log order, and
  // the Null file has its entry though no line went there.
  EXPECT_EQ(list(),
            "4\r\n"
            "app.csv_2020-08-12.csv,1,6:00:00 am\r\n"
            "app.csv_2020-08-12.csv,2,6:00:00 am\r\n"
            "app.csv_2020-08-13.csv,1,6:00:00 am\r\n"
            "app.csv_Null.csv,0,6:00:00 am\r\n");
  // The memo keeps log order: 12, 13, then 12 again, because returning to an earlier date starts a
  // new run.
  EXPECT_EQ(memoTail(3), (std::vector<std::string>{"Extrating .... app.csv_2020-08-12.csv",
                                                   "Extrating .... app.csv_2020-08-13.csv",
                                                   "Extrating .... app.csv_2020-08-12.csv"}));
  // Three runs plus the Null entry.
  EXPECT_EQ(c.lbExtFiles.entries.size(), 4u);
  EXPECT_EQ(c.lbExtFiles.selectedIndex(), 0);
  EXPECT_EQ(state.LineCount, 4);
  EXPECT_EQ(c.lblCount.caption(), "4 / 4");
  EXPECT_EQ(c.boxes.messages.back(), "Save File : app.csv_ClassDate.csv");
  EXPECT_GE(c.Memo1.repaints.count, 3);
}

TEST_F(SplitByDateTest, ShortLinesEmptyLogAndSecondRunAppends) {
  // "short" ends before the date's place, so its date is empty and its file is app.csv_.csv.
  // "2020" is a cut-off date and is used as it stands. A date of "Null" lands in the same file
  // that the list always names.
  write("app.csv", "short\r\n" + std::string("ABCDEFGHIJKLM,2020") + "\r\nABCDEFGHIJKLM,Null\r\n");
  split("app.csv");
  EXPECT_EQ(read("app.csv_.csv"), "short\r\n");
  EXPECT_EQ(read("app.csv_2020.csv"), "ABCDEFGHIJKLM,2020\r\n");
  EXPECT_EQ(read("app.csv_Null.csv"), "ABCDEFGHIJKLM,Null\r\n");
  // The same log again: asked first, No by default, and nothing appended.
  split("app.csv");
  ASSERT_EQ(c.boxes.questions.size(), 1u);
  // Only the start and end are compared, since the moment of the earlier split stands between
  // them.
  EXPECT_TRUE(c.boxes.questions[0].starts_with("app.csv: no new lines since its split on "))
      << c.boxes.questions[0];
  EXPECT_TRUE(
      c.boxes.questions[0].ends_with(". Split it again and append its lines a second time?"));
  EXPECT_EQ(read("app.csv_.csv"), "short\r\n");
  c.boxes.answerYes = true;
  split("app.csv");
  // Appended a second time, the Null file as the date files: it is never emptied.
  EXPECT_EQ(read("app.csv_.csv"), "short\r\nshort\r\n");
  EXPECT_EQ(read("app.csv_Null.csv"), "ABCDEFGHIJKLM,Null\r\nABCDEFGHIJKLM,Null\r\n");

  write("empty.csv", "");
  split("empty.csv");
  EXPECT_EQ(read("empty.csv_ClassDate.csv"), "0\r\nempty.csv_Null.csv,0,6:00:00 am\r\n");
  EXPECT_EQ(c.ProgressBar1.position(), 100);
  // One entry, the Null file, and no lines: a count of zero shows as nothing after the slash.
  EXPECT_EQ(c.lblCount.caption(), "1 / ");
}

TEST_F(SplitByDateTest, CopiesEveryByteOfTheRestOfALine) {
  const std::string korean = "\xED\x95\x9C\xEA\xB8\x80";
  // Bytes that are not valid UTF-8 stand beside valid ones: \xFF never occurs in it, \xC3 lacks
  // its second byte, and line2 ends in a lone \x80. Decoding and encoding the text again would
  // change them, so equality shows a plain byte copy.
  const std::string line1 = Record("KTQRZ-HNB0417", "2020-08-12", ",\xFF\xC3\x28," + korean);
  const std::string line2 = Record("KTQRZ-HNB0418", "2020-08-12", "," + korean + "\x80");
  write("app.csv", line1 + "\n" + line2 + "\n");
  split("app.csv");
  EXPECT_EQ(read("app.csv_2020-08-12.csv"), line1 + "\r\n" + line2 + "\r\n");
}

TEST_F(SplitByDateTest, ADateThatWouldLeaveTheFolderEndsTheCommand) {
  // The bad date is ten characters long, like a real one, so it is taken whole.
  write("app.csv", Record("AAAAAAAAAAAAA", "2020-08-12") + "\r\n" +
                       Record("BBBBBBBBBBBBB", "../../evil") + "\r\n");
  split("app.csv");
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"I/O error 123."});
  // The line before the refused one stays written, but the command ends before it makes a date
  // list.
  EXPECT_EQ(read("app.csv_2020-08-12.csv"), Record("AAAAAAAAAAAAA", "2020-08-12") + "\r\n");
  EXPECT_FALSE(exists("app.csv_ClassDate.csv"));
  EXPECT_FALSE(exists(dir.root().parent_path().parent_path() / "evil.csv"));
}

TEST_F(SplitByDateTest, NoFileChosenDoesNothing) {
  click(Event::btnSortDateClick);
  EXPECT_TRUE(c.boxes.errors.empty());
  EXPECT_TRUE(c.boxes.messages.empty());
}

TEST_F(SplitByDateTest, InterleavedDatesBeyondTheOpenOutputsGiveTheSameFiles) {
  std::string log;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    // 37 and 90 share no factor, so any 90 lines in a row carry 90 different dates, and each date
    // comes back only after 90 lines. Adding 100 and dropping the first digit pads to two places:
    // i = 3 gives 111 % 90 = 21, then "121", then "21".
    const std::string date = "2020-01-" + std::to_string(100 + (i * 37) % 90).substr(1);
    // "ID" and eleven digits make the 13 characters an id needs.
    const std::string line = Record("ID" + std::to_string(10000000000 + i), date);
    log += line + "\r\n";
    expected[date] += line + "\r\n";
  }
  write("app.csv", log);
  split("app.csv");
  ASSERT_TRUE(c.boxes.errors.empty());
  for (const auto& [date, content] : expected) EXPECT_EQ(read("app.csv_" + date + ".csv"), content);
}

}  // namespace

namespace {

using RefreshTest = FormTest;

// Every command shows its figures every 100000 lines and once at the end: what each paints.
TEST_F(RefreshTest, EachCommandPaintsItsFiguresEveryHundredThousandLinesAndAtTheEnd) {
  std::string dates, keys, records;
  for (int i = 0; i < 200000; ++i)
    dates += Record("AAAAAAAAAAAAA", i < 150000 ? "2020-08-12" : "2020-08-13") + "\r\n";
  const char* const three[] = {"AAAAAAAAAAAAA,2020-08-12", "BBBBBBBBBBBBB,2020-08-12",
                               "CCCCCCCCCCCCC,2020-08-12"};
  for (int i = 0; i < 250000; ++i) keys += std::string(three[i % 3]) + ",rest\r\n";
  records = "header\r\n";
  // Of i = 0 to 99999, 33334 are divisible by 3 and give "other"; 66666 give "Mclean". The short
  // case below cuts 8 bytes: the last "other" line with its CRLF is 7, and the eighth is the LF
  // before it. That leaves 99999 records, the last ending in a bare CR and still counted.
  for (int i = 0; i < 100000; ++i) records += (i % 3 ? "Mclean\r\n" : "other\r\n");
  const struct {
    const char* what;
    std::string file;
    std::string bytes;
    toolkit::Event command;
    std::vector<std::string> painted;
    std::string list;      // the list made, when one is
    std::string listHead;  // how it begins
  } cases[] = {
      // The date list's runs so far, then the lines.
      {"split by date",
       "app.csv",
       dates,
       Event::btnSortDateClick,
       {"1 / 100,000", "2 / 200,000", "3 / 200,000"},
       "app.csv_ClassDate.csv",
       "200000\r\n"},
      // The keys are counted once collated: until then the count shows its start value.
      {"key index",
       "d.csv_2020-08-12.csv",
       keys,
       Event::btnSortIDClick,
       {" / 100,000", " / 200,000", "3 / 250,000"},
       "d.csv_2020-08-12.csv_SortID.csv",
       "250000\r\n" + std::string(three[0]) + "\r\n" + three[1] + "\r\n" + three[2] + "\r\n"},
      // Clean, other and counted lines, the header not counted.
      {"error split, a whole step",
       "big.csv",
       records,
       Event::btnErrorCheckClick,
       {"66666 / 33334 / 100000", "66666 / 33334 / 100000"},
       "",
       ""},
      {"error split, short of a step",
       "short.csv",
       records.substr(0, records.size() - 8),
       Event::btnErrorCheckClick,
       {"66666 / 33333 / 99999"},
       "",
       ""},
  };
  for (const auto& run : cases) {
    SCOPED_TRACE(run.what);
    write(run.file, run.bytes);
    if (run.command == Event::btnErrorCheckClick) {
      // The error split gets its file from the dialog during the click, so the choice is set
      // beforehand instead of opening a log.
      c.OpenDialog1.choose(path(run.file));
    } else {
      open(run.file);
    }
    // The form is shared by the cases, and a count left by the one before would show in the key
    // index's early captions, which expect a blank.
    state.OutCount = 0;
    // Drops what opening or an earlier case painted, so only this command's captions are compared.
    c.lblCount.painted.clear();
    click(run.command);
    EXPECT_EQ(c.lblCount.painted, run.painted);
    if (!run.list.empty()) {
      EXPECT_EQ(read(run.list).substr(0, run.listHead.size()), run.listHead);
    }
  }
}

}  // namespace

namespace {

// A rotation puts another log under the name: opened, it offers Sort / Date with a notice, and its
// split adds to the date list, which keeps the date files of the log before.
TEST_F(SplitByDateTest, AnotherLogUnderTheNameIsOfferedForSortDate) {
  write("app.csv", "KTQRZ-HNB0417,2020-08-12,rotated away\r\n");
  split("app.csv");
  write("app.csv", "KTQRZ-HNB0417,2020-08-13,the new log\r\n");
  open("app.csv");
  EXPECT_TRUE(c.btnSortDate.isEnabled());
  EXPECT_EQ(c.boxes.messages.back(), logsifter::kAnotherLogNotice);
  click(Event::btnSortDateClick);
  // The old log's date, the new log's date and a single Null entry.
  EXPECT_EQ(c.lbExtFiles.entries.size(), 3u);
  EXPECT_EQ(read("app.csv_2020-08-12.csv"), "KTQRZ-HNB0417,2020-08-12,rotated away\r\n");
  EXPECT_EQ(read("app.csv_2020-08-13.csv"), "KTQRZ-HNB0417,2020-08-13,the new log\r\n");
  // The split recorded the new log too, so opening it again has nothing to offer.
  open("app.csv");
  EXPECT_FALSE(c.btnSortDate.isEnabled());
}

// The log before a rotation gained lines after its split: opened, the new log under the name says
// so, and Sort / Date takes them before the new log's, each once.
TEST_F(SplitByDateTest, ARotatedLogWithLinesNotYetSplitIsNamedWhenItsSuccessorOpens) {
  write("app.csv", "KTQRZ-HNB0417,2020-08-12,split\r\n");
  split("app.csv");
  // The log is rewritten with its old line first, so it counts as grown; the rename then carries
  // the unsplit line away under app.csv.1.
  write("app.csv", "KTQRZ-HNB0417,2020-08-12,split\r\nKTQRZ-HNB0417,2020-08-12,gained\r\n");
  std::filesystem::rename(path("app.csv"), path("app.csv.1"));
  write("app.csv", "KTQRZ-HNB0417,2020-08-13,the new log\r\n");
  open("app.csv");
  EXPECT_TRUE(c.btnSortDate.isEnabled());
  // Searched for among all messages, as opening may show other notices too.
  EXPECT_NE(std::find(c.boxes.messages.begin(), c.boxes.messages.end(),
                      logsifter::PredecessorNotice("app.csv.1")),
            c.boxes.messages.end());
  click(Event::btnSortDateClick);
  // The line split earlier is not repeated; only the gained one is added from the renamed log.
  EXPECT_EQ(read("app.csv_2020-08-12.csv"),
            "KTQRZ-HNB0417,2020-08-12,split\r\nKTQRZ-HNB0417,2020-08-12,gained\r\n");
  EXPECT_EQ(read("app.csv_2020-08-13.csv"), "KTQRZ-HNB0417,2020-08-13,the new log\r\n");
  open("app.csv");
  EXPECT_FALSE(c.btnSortDate.isEnabled());
}

}  // namespace

namespace {

// Date files that stand without the record of what was split into them: a split asks first, No
// by default, and appends nothing.
TEST_F(SplitByDateTest, ADateListWithoutItsRecordAsksFirst) {
  write("app.csv", "KTQRZ-HNB0417,2020-08-12,one\r\n");
  split("app.csv");
  // Removes only the record; the date list and date files stay, so the next split cannot tell
  // whether this log is already in them.
  for (const auto& entry : std::filesystem::directory_iterator(path("")))
    if (testing_files::IsTakenLogsRecord(entry.path())) std::filesystem::remove(entry.path());
  split("app.csv");
  ASSERT_EQ(c.boxes.questions.size(), 1u);
  EXPECT_EQ(c.boxes.questions[0],
            "app.csv: its date list app.csv_ClassDate.csv stands without a record of the logs "
            "split into it, and this one may be among them. Split it again and append its lines "
            "a second time?");
  // The question was answered No, so the line still stands once.
  EXPECT_EQ(read("app.csv_2020-08-12.csv"), "KTQRZ-HNB0417,2020-08-12,one\r\n");
}

}  // namespace
