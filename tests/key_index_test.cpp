/*
 * Drives the key index through the form: each test writes a date file into the fixture's folder,
 * opens it, clicks the sort button, then compares the saved list, the list box and the message
 * boxes. The click works on whatever file was opened last, so opening has to come first.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "tests/form_fixture.h"

namespace toolkit = logsifter::toolkit;

namespace {

using toolkit::Event;

class KeyIndexTest : public FormTest {
 protected:
  void index(const std::string& name) {
    open(name);
    click(Event::btnSortIDClick);
  }
};

TEST_F(KeyIndexTest, ListsTheDistinctKeysInListOrder) {
  write("d.csv_2020-08-12.csv",
        "KTQRZ-HNB0417,2020-08-12,a\r\n"
        "ABCDE-XYZ0001,2020-08-12,b\r\n"
        "ktqrz-hnb0417,2020-08-12,c\r\n"
        "\r\n"
        "x\r\n"
        "ABCDE-XYZ0001,2020-08-12,d\r\n");
  index("d.csv_2020-08-12.csv");
  ASSERT_TRUE(c.boxes.errors.empty()) << c.boxes.errors.front();
  // The first line is the count of lines read, 6. The four distinct keys follow: the empty line's
  // key sorts first, and the lower-case ktqrz line merges into KTQRZ.
  EXPECT_EQ(read("d.csv_2020-08-12.csv_SortID.csv"),
            "6\r\n\r\nABCDE-XYZ0001,2020-08-12\r\nKTQRZ-HNB0417,2020-08-12\r\nx\r\n");
  // The empty key and "x" are saved to the file but not listed here.
  EXPECT_EQ(c.lbExtFiles.entries,
            (std::vector<std::string>{"ABCDE-XYZ0001,2020-08-12", "KTQRZ-HNB0417,2020-08-12"}));
  EXPECT_EQ(c.boxes.messages.back(), "Save File : d.csv_2020-08-12.csv_SortID.csv");
  EXPECT_EQ(c.lblCount.caption(), "4 / 6");
  EXPECT_EQ(state.LineCount, 6);
}

TEST_F(KeyIndexTest, EmptyInputAndMissingInput) {
  write("e.csv_2020-01-01.csv", "");
  index("e.csv_2020-01-01.csv");
  EXPECT_EQ(read("e.csv_2020-01-01.csv_SortID.csv"), "0\r\n");
  EXPECT_EQ(c.lbExtFiles.count(), 0);
  EXPECT_EQ(c.lbExtFiles.selectedIndex(), -1);

  click(Event::btnSortIDClick);  // the same file again replaces its list
  EXPECT_TRUE(c.boxes.errors.empty());

  std::filesystem::remove(path("e.csv_2020-01-01.csv"));
  // Clicks without reopening, so the form still names the file just removed.
  click(Event::btnSortIDClick);
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"File not found."});
}

}  // namespace

namespace {

// A date file that another program holds open for writing is refused, and the box says which
// process holds it.
TEST_F(KeyIndexTest, ADateFileHeldByAnotherIsRefusedNamingItsHolder) {
  write("d.csv_2020-08-12.csv", "KTQRZ-HNB0417,2020-08-12,a\r\n");
  open("d.csv_2020-08-12.csv");
  const int held = ::open(path("d.csv_2020-08-12.csv").c_str(), O_RDONLY);
  // flock ties a lock to the open file description, so this second open conflicts with the form's
  // own even within one process; hence the holder named is this test's pid.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  click(Event::btnSortIDClick);
  ::close(held);
  ASSERT_EQ(c.boxes.errors.size(), 1u);
  EXPECT_TRUE(c.boxes.errors.front().starts_with("I/O error 32.\n" + path("d.csv_2020-08-12.csv") +
                                                 " is held by process " + std::to_string(getpid()) +
                                                 ": " + program_invocation_short_name))
      << c.boxes.errors.front();
}

}  // namespace
