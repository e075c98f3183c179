/*
 * Presses the extract button on a form whose list box holds keys and checks the file made for each
 * key from the chosen date file. openWithKeys writes the ID list before it opens the date file,
 * since opening is what fills the list box. The click then takes the entries in order, skips those
 * whose file exists and gives the others their matching lines. Further tests strain this path with
 * an empty list, an unusable entry, a full disk, a stale temporary file and a low limit on open
 * files.
 */
#include <sys/resource.h>

#include "records/names/output_names.h"
#include "records/writing/durable.h"
#include "tests/form_fixture.h"

namespace records = logsifter::records;
namespace toolkit = logsifter::toolkit;

namespace {

using toolkit::Event;

const std::string kDateFile = "app.csv_2020-08-12.csv";
const std::string k1 = "AAAAAAAAAAAAA,2020-08-12";
const std::string k2 = "BBBBBBBBBBBBB,2020-08-12";
const std::string k3 = "CCCCCCCCCCCCC,2020-08-12";

class ExtractTest : public FormTest {
 protected:
  // Opens `file` with `keys` as its ID list.
  void openWithKeys(const std::string& file, const std::vector<std::string>& keys) {
    // The first line of an ID list is not an entry, which the count check below confirms: three
    // keys give a file of four lines and a list box of three items.
    std::string list = "0\r\n";
    for (const auto& key : keys) list += key + "\r\n";
    write(file + "_SortID.csv", list);
    open(file);
    ASSERT_EQ(c.lbExtFiles.count(), int(keys.size()));
  }
  std::string keyFile(const std::string& key) { return read("app.csv_" + key + ".csv"); }
};

TEST_F(ExtractTest, WritesMissingKeysAndSkipsExistingOnes) {
  write(kDateFile, k1 + ",1\r\n" + k2 + ",2\r\n" + k3 + ",3\r\n" + k1 + ",4\n" +
                       "aaaaaaaaaaaaa,2020-08-12,lower\r\n");
  write("app.csv_" + k2 + ".csv", "done before");
  openWithKeys(kDateFile, {k1, k2, k3});
  click(Event::btnExtClick);
  ASSERT_TRUE(c.boxes.errors.empty()) << c.boxes.errors.front();
  EXPECT_EQ(keyFile(k1), k1 + ",1\r\n" + k1 + ",4\r\n");
  EXPECT_EQ(keyFile(k2), "done before");
  EXPECT_EQ(keyFile(k3), k3 + ",3\r\n");
  EXPECT_EQ(memoTail(2), (std::vector<std::string>{"Extrating .... app.csv_" + k1 + ".csv",
                                                   "Extrating .... app.csv_" + k3 + ".csv"}));
  // Counts list entries, the skipped k2 included; the label below is about k3 alone, one matching
  // line out of five read.
  EXPECT_EQ(c.boxes.messages.back(), "No. Save Files : 3 ( " + kDateFile + " )");
  EXPECT_EQ(c.lbExtFiles.selectedIndex(), 2);
  EXPECT_EQ(c.edtExtFile.text(), k3);
  EXPECT_EQ(c.lblCount.caption(), "1 / 5");
  EXPECT_EQ(testing_files::OpenFilesUnder(dir.root()), std::vector<std::string>{});
  EXPECT_FALSE(exists("app.csv_" + k1 + ".csv.part"));

  const size_t memoLines = c.Memo1.lines.size();
  click(Event::btnExtClick);  // every file exists now
  EXPECT_EQ(c.Memo1.lines.size(), memoLines);
  EXPECT_EQ(c.boxes.messages.back(), "No. Save Files : 3 ( " + kDateFile + " )");
  EXPECT_EQ(c.edtExtFile.text(), k3);
}

TEST_F(ExtractTest, AKeyMatchingNoLineGetsAnEmptyFile) {
  write(kDateFile, k1 + ",1\r\nshort\r\n");
  // A line shorter than a full key is compared whole, so "short" finds itself, while letter case
  // counts and the lowercase key finds nothing.
  openWithKeys(kDateFile, {"ZZZZZZZZZZZZZ,2020-08-12", "short", "aaaaaaaaaaaaa,2020-08-12"});
  click(Event::btnExtClick);
  EXPECT_EQ(keyFile("ZZZZZZZZZZZZZ,2020-08-12"), "");
  EXPECT_EQ(keyFile("short"), "short\r\n");
  EXPECT_EQ(keyFile("aaaaaaaaaaaaa,2020-08-12"), "");
}

TEST_F(ExtractTest, PrefixesCutAtTheFirstMarkOfTheName) {
  // A folder whose name holds the mark keeps the key files: they are made beside the date file.
  std::filesystem::create_directories(path("run_2020"));
  write("run_2020/app.csv_2020-08-12.csv", k1 + ",x\r\n");
  openWithKeys("run_2020/app.csv_2020-08-12.csv", {k1});
  click(Event::btnExtClick);
  EXPECT_EQ(read("run_2020/app.csv_" + k1 + ".csv"), k1 + ",x\r\n");
  // Where the file would land if the cut were made at the first mark of the whole path, the one in
  // the folder's name.
  EXPECT_FALSE(std::filesystem::exists(path("run_" + k1 + ".csv")));

  // Without the mark the key files land in the working folder.
  std::filesystem::create_directories(path("sub"));
  write("sub/plain.csv", k2 + ",y\r\n");
  // There is no ID list here, so the key is put into the list box by hand; the prefix is empty,
  // which leaves the key and the extension as the file name.
  c.lbExtFiles.clear();
  c.lbExtFiles.add(k2);
  c.OpenDialog1.choose(path("sub/plain.csv"));
  c.OpenDialog1.execute();  // the dialog's file, without a stage change
  click(Event::btnExtClick);
  EXPECT_EQ(read(k2 + ".csv"), k2 + ",y\r\n");
}

TEST_F(ExtractTest, AnEmptyListFailsWithTheListError) {
  // Pressed before any file is opened, the empty list ends it before the empty name is read.
  click(Event::btnExtClick);
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"List index out of bounds (0)"});
  c.boxes.errors.clear();
  write(kDateFile, k1 + "\r\n");
  open(kDateFile);
  click(Event::btnExtClick);
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"List index out of bounds (0)"});
}

TEST_F(ExtractTest, ADateListShownAsKeysEndsOnTheFolderRule) {
  write(kDateFile, k1 + "\r\n");
  openWithKeys(kDateFile, {"a-plain-entry", "app.csv_2020-08-12.csv,3,6:00:00 am", "after"});
  // Entries are taken in order: the first gets its file, the second ends the command and stays in
  // the edit box, and the third is not reached.
  click(Event::btnExtClick);
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"I/O error 123."});
  EXPECT_TRUE(exists("app.csv_a-plain-entry.csv"));
  EXPECT_FALSE(exists("app.csv_after.csv"));
  EXPECT_EQ(c.edtExtFile.text(), "app.csv_2020-08-12.csv,3,6:00:00 am");
}

TEST_F(ExtractTest, AFailureInABatchLeavesNoPartialKeyFileAndARerunCompletes) {
  std::string log;
  std::vector<std::string> keys;
  for (int k = 0; k < 40; ++k)
    keys.push_back("K" + std::to_string(100000000000 + k) + ",2020-08-12");
  // 7 shares no factor with 40, so the lines visit all the keys in turn and each key gets 500 of
  // the 20000.
  for (int i = 0; i < 20000; ++i)
    log += keys[(i * 7) % 40] + ",payload " + std::to_string(i) + "\r\n";
  write(kDateFile, log);
  openWithKeys(kDateFile, keys);

  testing_files::FaultyFileSystem full;
  full.only = "write pwrite";  // key files are written at their places, behind the read
  full.failAt = 30;
  full.error = ENOSPC;
  {
    // The block ends the override before the second click, which therefore writes through the
    // ordinary file system.
    records::FileSystemOverride seam(full);
    click(Event::btnExtClick);
  }
  ASSERT_EQ(c.boxes.errors, std::vector<std::string>{"I/O error 112."});
  // The box's details tell which file was being written, how far, and the space left.
  const std::string& detail = c.boxes.errorDetails.at(0);
  EXPECT_TRUE(detail.starts_with(path("app.csv_K"))) << "[" << detail << "]";
  EXPECT_NE(detail.find(".csv: No space left on device at byte "), std::string::npos) << detail;
  EXPECT_NE(detail.find(" bytes free there"), std::string::npos) << detail;
  for (const auto& key : keys) {
    EXPECT_FALSE(exists("app.csv_" + key + ".csv")) << key;
    EXPECT_FALSE(exists("app.csv_" + key + ".csv.part")) << key;
  }
  click(Event::btnExtClick);
  // Still the one error of the first click: the box keeps its errors, so a failing rerun would
  // make two.
  ASSERT_EQ(c.boxes.errors.size(), 1u);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    expected[keys[(i * 7) % 40]] += keys[(i * 7) % 40] + ",payload " + std::to_string(i) + "\r\n";
  }
  for (const auto& key : keys) EXPECT_EQ(keyFile(key), expected[key]);
}

TEST_F(ExtractTest, StaleTemporaryFilesAreReplaced) {
  write(kDateFile, k1 + ",x\r\n");
  // A half-written file under the temporary name must be neither appended to nor taken for a
  // finished one.
  const std::string temporary = records::TemporaryNameOf(path("app.csv_" + k1 + ".csv"));
  testing_files::WriteBytes(temporary, "stale half of a file");
  openWithKeys(kDateFile, {k1});
  click(Event::btnExtClick);
  EXPECT_EQ(keyFile(k1), k1 + ",x\r\n");
  EXPECT_FALSE(exists(temporary));
}

TEST_F(ExtractTest, ManyKeysUnderALowOpenFileLimit) {
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  std::string log;
  std::vector<std::string> keys;
  for (int k = 0; k < 5000; ++k)
    keys.push_back("K" + std::to_string(100000000000 + k) + ",2020-08-12");
  for (int i = 0; i < 15000; ++i) log += keys[(i * 13) % 5000] + "," + std::to_string(i) + "\r\n";
  write(kDateFile, log);
  openWithKeys(kDateFile, keys);
  rlimit low = saved;
  // Lowers the soft limit alone, which lets it be raised again afterwards; with 64 descriptors for
  // 5000 keys the command cannot hold one file open per key.
  low.rlim_cur = 64;
  setrlimit(RLIMIT_NOFILE, &low);
  allowOpenFiles(64);
  click(Event::btnExtClick);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(c.boxes.errors.empty()) << c.boxes.errors.front();
  EXPECT_EQ(c.boxes.messages.back(), "No. Save Files : 5000 ( " + kDateFile + " )");
  // Sixteen lines, from 0 to 14955, stand for the 15000.
  for (int i = 0; i < 15000; i += 997) {
    const std::string& key = keys[(i * 13) % 5000];
    EXPECT_NE(keyFile(key).find(key + "," + std::to_string(i) + "\r\n"), std::string::npos);
  }
  EXPECT_EQ(std::count(c.Memo1.lines.begin(), c.Memo1.lines.end(),
                       "Extrating .... app.csv_" + keys[4999] + ".csv"),
            1);
}

}  // namespace
