#include <sys/stat.h>

#include <filesystem>

#include "engine/line_index.h"
#include "main/filtered_lines.h"
#include "main/line_marks.h"
#include "main/viewed_file.h"
#include "tests/form_fixture.h"

namespace toolkit = logsifter::toolkit;

namespace {

using toolkit::Event;

// The rows one opened file adds to the memo: 50 numbered rows however short the file is, then the
// dots, so 51 in all. For {"a"} that is "1 | a", "2 | " up to "50 | ", "....". Lines past the
// fiftieth are ignored.
std::vector<std::string> Preview(const std::vector<std::string>& lines) {
  std::vector<std::string> expected;
  for (int i = 1; i <= 50; ++i) {
    expected.push_back(std::to_string(i) + " | " + (size_t(i) <= lines.size() ? lines[i - 1] : ""));
  }
  expected.push_back("....");
  return expected;
}

using OpenTest = FormTest;

TEST_F(OpenTest, PreviewsFiftyLinesAndTheSize) {
  write("app.csv", "a\r\nb\r\nc\r\n");
  open("app.csv");
  EXPECT_EQ(c.Memo1.lines, Preview({"a", "b", "c"}));
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - app.csv");
  EXPECT_EQ(c.lblFileSize.caption(), "");
  // The count is of preview rows, not of lines in the file, which has three. The size is exact:
  // three lines of one letter plus CR LF make 9 bytes.
  EXPECT_EQ(state.LineCount, 50);
  EXPECT_EQ(state.SrcSize, 9);
  EXPECT_EQ(testing_files::OpenFilesUnder(dir.root()), std::vector<std::string>{});

  write("empty.csv", "");
  open("empty.csv");
  // A second preview goes below the first instead of replacing it, so only the last 51 of the 102
  // rows belong to the empty file.
  EXPECT_EQ(memoTail(51), Preview({}));
  EXPECT_EQ(c.Memo1.lines.size(), 102u);
}

TEST_F(OpenTest, AFileThatIsNoRegularFileIsRefusedAndTheLogBeforeStays) {
  write("app.csv", "a\r\n");
  open("app.csv");
  // Nobody writes to this pipe, and a plain open for reading would wait for a writer. A form that
  // opened it before looking at its type would hang here instead of failing.
  ASSERT_EQ(mkfifo(path("pipe.csv").c_str(), 0600), 0);
  const std::vector<std::string> shown = c.Memo1.lines;
  open("pipe.csv");
  EXPECT_EQ(c.boxes.errors,
            std::vector<std::string>{"\"pipe.csv\" is a FIFO, not a file: Open reads files only, "
                                     "which the commands can read again."});
  EXPECT_EQ(c.Memo1.lines, shown);
  EXPECT_EQ(c.OpenDialog1.fileName(), path("app.csv"));
}

TEST_F(OpenTest, TheWindowShowsAtMost64KiBOfALine) {
  const std::string wide(200000, 'w');
  // The second line is cut too and has no line end. Row 3 must stay empty: the rest of a cut line
  // may not turn up as a row of its own.
  write("wide.csv", wide + "\r\n" + wide + "x");
  open("wide.csv");
  EXPECT_EQ(c.Memo1.lines[0], "1 | " + wide.substr(0, 65536));
  EXPECT_EQ(c.Memo1.lines[1], "2 | " + wide.substr(0, 65536));
  EXPECT_EQ(c.Memo1.lines[2], "3 | ");
}

TEST_F(OpenTest, SizeInKilobytes) {
  // Sizes are whole kilobytes rounded down, with a comma between thousands: 1536 / 1024 gives 1,
  // and 1048575 is one byte short of 1,024. Below 1024 bytes nothing is shown.
  const struct {
    size_t bytes;
    const char* shown;
  } cases[] = {{1023, ""}, {1024, "1"}, {1536, "1"}, {1048575, "1,023"}, {1048576, "1,024"}};
  for (const auto& s : cases) {
    write("sized.csv", std::string(s.bytes, 'x'));
    open("sized.csv");
    EXPECT_EQ(c.lblFileSize.caption(), s.shown) << s.bytes;
  }
}

TEST_F(OpenTest, CancelKeepsThePreviewButLooksAgain) {
  c.OpenDialog1.cancel();
  click(Event::btnOpenClick);
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0)");
  EXPECT_TRUE(c.Memo1.lines.empty());
  EXPECT_EQ(c.lblFileSize.caption(), "");
  EXPECT_EQ(c.boxes.messages.size(), 1u);  // the empty name is a raw log without a date list

  write("app.csv", std::string(2048, 'x'));
  open("app.csv");
  // The log grows while it is open. Cancelling keeps its name and adds no preview, but the size is
  // read again (4096 / 1024 = 4) and the stale entry goes.
  write("app.csv", std::string(4096, 'x'));
  c.lbExtFiles.add("stale");
  c.OpenDialog1.cancel();
  click(Event::btnOpenClick);
  EXPECT_EQ(c.Memo1.lines.size(), 51u);
  EXPECT_EQ(c.lblFileSize.caption(), "4");
  EXPECT_EQ(c.lbExtFiles.count(), 0);
}

TEST_F(OpenTest, AFileThatCannotBeOpenedChangesOnlyTheCaption) {
  c.lbExtFiles.add("kept");
  // Planted values: if a failed open cleared the list or the size, these would be lost.
  c.lblFileSize.setCaption("7");
  open("missing.csv");
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"File not found."});
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - missing.csv");
  EXPECT_EQ(c.lbExtFiles.count(), 1);
  EXPECT_EQ(c.lblFileSize.caption(), "7");
  EXPECT_TRUE(c.Memo1.lines.empty());

  open("no-folder/app.csv");
  EXPECT_EQ(c.boxes.errors.back(), "Invalid filename.");
}

TEST_F(OpenTest, AnyBytesArePreviewedWithoutFailing) {
  std::string bytes;
  // 7919 is odd, so the products run through all 256 byte values before repeating, 16 times each
  // over 4096 bytes. Zero bytes, lone line ends and broken UTF-8 are all among them.
  for (int i = 0; i < 4096; ++i) bytes += char((i * 7919) % 256);
  write("noise.bin", bytes);
  open("noise.bin");
  EXPECT_TRUE(c.boxes.errors.empty());
  EXPECT_EQ(c.Memo1.lines.back(), "....");
}

TEST_F(OpenTest, ListClickCopiesTheSelectedEntry) {
  // With nothing selected the index is -1; the error leaves the edit field's text as it was.
  click(Event::lbExtFilesClick);
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"List index out of bounds (-1)"});
  EXPECT_EQ(c.edtExtFile.text(), "KTQRZ-HNB0417,2020-08-12");
  c.lbExtFiles.add("first");
  c.lbExtFiles.add("second");
  c.lbExtFiles.selectByUser(1);
  click(Event::lbExtFilesDblClick);
  EXPECT_EQ(c.edtExtFile.text(), "second");
}

// The entry menu opens the file an entry names as Open opens a chosen one, and shows its folder:
// a date file from the date list, a key file from an ID list.
TEST_F(OpenTest, TheEntryMenuOpensTheFileAnEntryNamesAndShowsItsFolder) {
  const std::string record = "KTQRZ-HNB0417,2020-08-12,line";
  write("app.csv", record + "\r\n");
  open("app.csv");
  click(Event::btnSortDateClick);
  ASSERT_EQ(c.lbExtFiles.count(), 2);  // the date file, then the Null file
  c.lbExtFiles.selectByUser(0);
  click(Event::lbExtFilesOpenEntry);
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - app.csv_2020-08-12.csv");
  EXPECT_EQ(c.Memo1.lines[0], "1 | " + record);
  EXPECT_EQ(c.OpenDialog1.fileName(), path("app.csv_2020-08-12.csv"));
  // The buttons follow the kind of file opened: a date file can be sorted by ID but not by date
  // again.
  EXPECT_TRUE(c.btnSortID.isEnabled());
  EXPECT_FALSE(c.btnSortDate.isEnabled());
  EXPECT_EQ(c.lbExtFiles.count(), 0);

  click(Event::btnSortIDClick);
  ASSERT_EQ(c.lbExtFiles.count(), 1);
  c.lbExtFiles.selectByUser(0);
  click(Event::lbExtFilesOpenEntry);  // the key file is not written yet
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"File not found."});
  // Extracting writes the key file that the selected entry names. The selection is not made again,
  // so the same entry that failed above must now open.
  click(Event::btnExtClick);
  click(Event::lbExtFilesShowFolder);
  EXPECT_EQ(c.Form1.shownFolders, std::vector<std::string>{dir.root()});
  click(Event::lbExtFilesOpenEntry);
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - app.csv_KTQRZ-HNB0417,2020-08-12.csv");
  EXPECT_EQ(c.boxes.errors.size(), 1u);
}

// View, from the preview's menu and the entry menu: a view of the file chosen, or of the file the
// entry names; none before a file is chosen.
TEST_F(OpenTest, ThePreviewAndTheEntryMenuViewAFile) {
  click(Event::Memo1ViewFile);
  EXPECT_TRUE(c.Form1.views.empty());
  EXPECT_EQ(c.Form1.status, "Open a file to view it");
  const std::string record = "KTQRZ-HNB0417,2020-08-12,line";
  write("app.csv", record + "\r\n");
  open("app.csv");
  click(Event::Memo1ViewFile);
  ASSERT_EQ(c.Form1.views.size(), 1u);
  EXPECT_EQ(c.Form1.views[0]->name(), path("app.csv"));
  EXPECT_EQ(c.Form1.views[0]->lines(1, 5).at(0).text, record);
  click(Event::btnSortDateClick);
  c.lbExtFiles.selectByUser(0);
  click(Event::lbExtFilesViewEntry);
  ASSERT_EQ(c.Form1.views.size(), 2u);
  EXPECT_EQ(c.Form1.views[1]->name(), path("app.csv_2020-08-12.csv"));
  EXPECT_TRUE(c.boxes.errors.empty());
}

// A file named on the command line or dropped on the window, and a double click or Enter on an
// entry, open as Open does; the Stop button answers only while a command runs.
TEST_F(OpenTest, AFileGivenAndADoubleClickOpenAsOpenDoes) {
  const std::string record = "KTQRZ-HNB0417,2020-08-12,line";
  write("app.csv", record + "\r\n");
  EXPECT_FALSE(c.btnStop.isEnabled());
  c.Form1.fileToOpen = path("app.csv");
  c.Form1.filesLeftOut = 2;  // named after it, not opened
  click(Event::FileToOpen);
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - app.csv");
  EXPECT_EQ(c.Form1.status, "2 more files were not opened: the window works on one file at a time");
  EXPECT_EQ(c.OpenDialog1.fileName(), path("app.csv"));
  EXPECT_EQ(c.boxes.messages.size(), 1u);  // the notice of a raw log
  click(Event::FileToOpen);                // taken once: nothing more happens
  EXPECT_EQ(c.boxes.messages.size(), 1u);

  click(Event::btnSortDateClick);
  EXPECT_FALSE(c.btnStop.isEnabled());
  c.lbExtFiles.selectByUser(0);
  click(Event::lbExtFilesDblClick);
  EXPECT_EQ(c.edtExtFile.text(), "app.csv_2020-08-12.csv,1,6:00:00 am");
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - app.csv_2020-08-12.csv");
  EXPECT_TRUE(c.btnSortID.isEnabled());
  EXPECT_TRUE(c.boxes.errors.empty());
  // Only a file the user opened heads the files offered as opened lately.
  EXPECT_EQ(c.Form1.filesOpened, std::vector<std::string>{path("app.csv")});

  // A key's entry and the Null file's are picked by a double click, never opened: the key list
  // stays, and the entry is copied.
  click(Event::btnSortIDClick);
  ASSERT_EQ(c.lbExtFiles.count(), 1);
  c.lbExtFiles.selectByUser(0);
  click(Event::lbExtFilesDblClick);
  EXPECT_EQ(c.edtExtFile.text(), "KTQRZ-HNB0417,2020-08-12");
  EXPECT_EQ(c.lbExtFiles.count(), 1);
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - app.csv_2020-08-12.csv");
  EXPECT_TRUE(c.btnExt.isEnabled());
  EXPECT_TRUE(c.boxes.errors.empty());
  c.Form1.fileToOpen = path("app.csv");
  click(Event::FileToOpen);
  c.lbExtFiles.selectByUser(1);  // the Null file
  click(Event::lbExtFilesDblClick);
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - app.csv");
  EXPECT_TRUE(c.boxes.errors.empty());
}

// An entry is read from its right: a log whose name holds commas opens its date files all the same.
TEST_F(OpenTest, AnEntryOfALogWhoseNameHoldsCommasOpensItsDateFile) {
  write("my,log,.csv", "KTQRZ-HNB0417,2020-08-13,line\r\n");
  open("my,log,.csv");
  click(Event::btnSortDateClick);
  c.lbExtFiles.selectByUser(0);
  click(Event::lbExtFilesOpenEntry);
  EXPECT_TRUE(c.boxes.errors.empty()) << c.boxes.errors[0];
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - my,log,.csv_2020-08-13.csv");
}

// A list is outside input: an entry that names a file in another folder opens nothing.
TEST_F(OpenTest, TheEntryMenuRefusesAnEntryThatNamesAnotherFolder) {
  write("app.csv", "header\r\n");
  // Lies beside the log under the name of its date list, so opening app.csv loads it: a count
  // line, then one entry that climbs out of the folder.
  write("app.csv_ClassDate.csv", "1\r\n../secret.csv,1,06:00:00\r\n");
  open("app.csv");
  ASSERT_EQ(c.lbExtFiles.count(), 1);
  c.lbExtFiles.selectByUser(0);
  click(Event::lbExtFilesOpenEntry);
  click(Event::lbExtFilesShowFolder);
  ASSERT_EQ(c.boxes.errors.size(), 2u);
  EXPECT_EQ(c.boxes.errors[0], c.boxes.errors[1]);
  EXPECT_NE(c.boxes.errors[0].find("123"), std::string::npos) << c.boxes.errors[0];
  EXPECT_EQ(c.Form1.caption(), "Vastrow Logsifter (v.2.0) - app.csv");
  EXPECT_TRUE(c.Form1.shownFolders.empty());
}

TEST(MarkerFile, EnablesErrorOnlyAsAFileInTheWorkingFolder) {
  // The working folder belongs to the whole process, so it is put back in each round before the
  // temporary folder goes away. The checks in between are EXPECT, since an ASSERT that failed
  // would return before that.
  const std::string previous = std::filesystem::current_path();
  for (bool asFolder : {false, true}) {
    testing_files::TempDir dir;
    std::filesystem::current_path(dir.root());
    if (asFolder) {
      std::filesystem::create_directory("Logsifter.ini");
    } else {
      testing_files::WriteBytes("Logsifter.ini", "");
    }
    toolkit::headless::Controls c;
    logsifter::RunState state;
    logsifter::TForm1 form(c.view(), state);
    form.FormCreate();
    EXPECT_EQ(c.btnErrorCheck.isEnabled(), !asFolder);
    EXPECT_EQ(c.ProgressBar1.maximum(), 100);
    std::filesystem::current_path(previous);
  }
  // Back in the folder the tests were started from, which must hold no Logsifter.ini of its own
  // for this check to pass.
  toolkit::headless::Controls c;
  logsifter::RunState state;
  logsifter::TForm1 form(c.view(), state);
  form.FormCreate();
  EXPECT_FALSE(c.btnErrorCheck.isEnabled());
}

}  // namespace

namespace {

// The filtered view's list holds a plain file's lines by number and place, read again when a row
// shows, and a compressed file's first bytes: either way a row is the line as the view shows it,
// cut at the bytes a row shows.
TEST(FilteredLines, ARowIsTheLineFoundWhereverItIsKept) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  const std::string longLine = "K2," + std::string(logsifter::FilteredLines::kRowBytes, 'x');
  testing_files::WriteBytes(log, "K1,first\r\n" + longLine + "\nK3,third\r\n");
  for (const bool readsAgain : {true, false}) {
    SCOPED_TRACE(readsAgain ? "read again" : "kept");
    logsifter::FilteredLines rows(log, readsAgain);
    const std::atomic<bool> going{false};
    logsifter::engine::FindLines(log, {"K"}, going,
                                 [&](const logsifter::engine::FoundLine& line) { rows.add(line); });
    ASSERT_EQ(rows.count(), 3);
    EXPECT_EQ(rows.row(0).number, 1);
    EXPECT_EQ(rows.row(0).line.text, "K1,first");
    EXPECT_FALSE(rows.row(0).line.cut);
    EXPECT_EQ(rows.row(1).line.text, longLine.substr(0, logsifter::FilteredLines::kRowBytes));
    EXPECT_TRUE(rows.row(1).line.cut);
    EXPECT_EQ(rows.row(2).number, 3);
    EXPECT_EQ(rows.row(2).line.text, "K3,third");
    rows.clear();
    EXPECT_EQ(rows.count(), 0);
  }
}

}  // namespace

namespace {

// The next mark either way goes round past the ends; a copy takes the lines selected, else the
// marked ones, else the current one, and never more than a copy takes.
TEST(LineMarks, MarksAreGoneThroughRoundAndACopyTakesWhatIsChosen) {
  logsifter::LineMarks marks;
  EXPECT_EQ(marks.next(5, true), std::nullopt);
  EXPECT_TRUE(marks.toggle(10));
  EXPECT_TRUE(marks.toggle(30));
  EXPECT_TRUE(marks.toggle(20));
  EXPECT_FALSE(marks.toggle(20));
  EXPECT_TRUE(marks.toggle(20));
  EXPECT_EQ(marks.next(10, true), 20);
  EXPECT_EQ(marks.next(30, true), 10);
  EXPECT_EQ(marks.next(10, false), 30);
  EXPECT_EQ(marks.next(25, false), 20);
  using Lines = std::vector<int64_t>;
  EXPECT_EQ(marks.toCopy(std::pair<int64_t, int64_t>{7, 5}, 1).lines, (Lines{5, 6, 7}));
  EXPECT_EQ(marks.toCopy(std::nullopt, 1).lines, (Lines{10, 20, 30}));
  EXPECT_EQ(logsifter::LineMarks().toCopy(std::nullopt, 4).lines, (Lines{4}));
  const auto all = marks.toCopy(std::pair<int64_t, int64_t>{1, 3000000000}, 1);
  EXPECT_EQ(int64_t(all.lines.size()), logsifter::LineMarks::kMostCopied);
  EXPECT_TRUE(all.cut);
  EXPECT_EQ(logsifter::LineMarks::CopiedText({"a", "b"}), "a\nb\n");
}

}  // namespace

namespace {

// A copy takes its lines whole, however long each is, up to the bytes a copy takes, where it is
// cut and says so.
TEST(LineMarks, ACopyTakesLongLinesWholeUpToItsBound) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  const size_t most = logsifter::toolkit::ViewedFile::kMostCopiedBytes;
  const std::string wide(200 * 1024, 'w');
  const std::string huge(most + 1000, 'h');
  testing_files::WriteBytes(log, "first\r\n" + wide + "\r\n" + huge + "\nlast\n");
  const std::unique_ptr<logsifter::toolkit::ViewedFile> view = logsifter::ViewOf(log);
  const std::atomic<bool> going{false};
  view->index(going, {});
  const auto copy = [&](int64_t first, int64_t last) {
    return view->copiedText(std::pair<int64_t, int64_t>{first, last}, 1);
  };
  const auto two = copy(1, 2);
  EXPECT_EQ(two.text, "first\n" + wide + "\n");
  EXPECT_EQ(two.lines, 2);
  EXPECT_FALSE(two.cut);
  const auto cut = copy(2, 4);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.lines, 2);
  EXPECT_EQ(cut.text.size(), most);
  EXPECT_EQ(cut.text.substr(0, wide.size() + 1), wide + "\n");
}

}  // namespace

namespace {

// The view's find forwards looks on every core as the filtered view does, and finds the lines the
// line index's own find, line by line, finds: 0x1A and CR inside lines, either case as Unicode
// folds it, from any line, past the end.
TEST(LineMarks, AFindForwardsOnEveryCoreFindsWhatTheIndexFinds) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  std::string text;
  for (int n = 1; n <= 20000; ++n) {
    text += n % 997 == 0 ? "the \xE2\x84\xAA"
                           "elvin sign " +
                               std::to_string(n) + "\r\n"
            : n % 331 == 0 ? "a \x1A mark, then NEEDLE " + std::to_string(n) + "\n"
                           : "line " + std::to_string(n) + " with a lone \r in it\n";
  }
  testing_files::WriteBytes(log, text);
  const std::unique_ptr<logsifter::toolkit::ViewedFile> view = logsifter::ViewOf(log);
  const std::atomic<bool> going{false};
  view->index(going, {});
  logsifter::engine::LineIndex index(log);
  index.extend(going);
  for (const auto& [sought, matchCase] :
       std::vector<std::pair<std::string, bool>>{{"needle", false},
                                                 {"NEEDLE", true},
                                                 {"kelvin", false},
                                                 {"a lone", true},
                                                 {"line 19999 ", true},
                                                 {"absent", false}}) {
    for (const int64_t from :
         {int64_t(1), int64_t(332), int64_t(9000), int64_t(20000), int64_t(30000)}) {
      EXPECT_EQ(view->find(sought, matchCase, from, true, going, {}),
                index.find({sought, matchCase}, from, true, going))
          << sought << " from " << from;
    }
  }
}

}  // namespace
