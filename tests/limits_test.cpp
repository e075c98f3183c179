// Sizes past what 32 bits hold, very long lines, more dates than open files, very long lists.
#include <sys/resource.h>

#include <filesystem>
#include <map>

#include "tests/form_fixture.h"

namespace toolkit = logsifter::toolkit;

namespace {

using toolkit::Event;
using LimitsTest = FormTest;

TEST_F(LimitsTest, SizesPast32BitsAndCountersThatWrap) {
  std::string head;
  for (int i = 0; i < 60; ++i) head += "KTQRZ-HNB0417,2020-08-12,line\r\n";
  write("big.csv", head);
  // The preview reads 50 lines, never the sparse rest.
  std::filesystem::resize_file(path("big.csv"), (uintmax_t(1) << 32) + 1);
  open("big.csv");
  // A size cut to 32 bits would read 1 here. The caption counts in units of 1024 bytes and drops
  // the remainder: 4,294,967,297 / 1024 gives 4,194,304.
  EXPECT_EQ(state.SrcSize, (int64_t(1) << 32) + 1);
  EXPECT_EQ(c.lblFileSize.caption(), "4,194,304");

  int32_t counter = INT32_MAX;
  logsifter::AddOne(counter);
  EXPECT_EQ(counter, INT32_MIN);
}

TEST_F(LimitsTest, ALineOf200MegabytesIsCopiedWhole) {
  const std::string line = "KTQRZ-HNB0417,2020-08-12," + std::string(200 << 20, 'x');
  write("long.csv", "header\r\n" + line + "\r\n");
  c.OpenDialog1.choose(path("long.csv"));
  click(Event::btnErrorCheckClick);
  ASSERT_TRUE(c.boxes.errors.empty());
  // Only the long line lands here, not the header: 25 bytes of ID and date, 209,715,200 of x and 2
  // for the break.
  EXPECT_EQ(std::filesystem::file_size(path("long.csv_Err.csv")), line.size() + 2);
  EXPECT_EQ(state.ByteCount, int64_t(line.size()) + 2);
}

TEST_F(LimitsTest, MoreInterleavedDatesThanFilesMayBeOpen) {
  std::string log;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    // 97 is prime, so stepping by 53 visits all 97 remainders before repeating, and neighbouring
    // lines go to different files. Adding 100 and cutting the first digit keeps two digits: i = 2
    // gives 106 % 97 = 9, then 109, then 09.
    const std::string date = "2020-01-" + std::to_string(100 + (i * 53) % 97).substr(1);
    const std::string line = "ID" + std::to_string(10000000000 + i) + "," + date + ",x";
    log += line + "\r\n";
    expected[date] += line + "\r\n";
  }
  write("app.csv", log);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = 24;
  setrlimit(RLIMIT_NOFILE, &low);
  allowOpenFiles(24);
  c.OpenDialog1.choose(path("app.csv"));
  c.OpenDialog1.execute();
  click(Event::btnSortDateClick);
  // Restored before the assertions, because a failing ASSERT returns from the test and would leave
  // later tests in this process with 24 descriptors.
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(c.boxes.errors.empty()) << c.boxes.errors.front();
  EXPECT_EQ(expected.size(), 97u);
  for (const auto& [date, content] : expected) EXPECT_EQ(read("app.csv_" + date + ".csv"), content);
}

TEST_F(LimitsTest, AListOfAMillionEntriesLoadsWhole) {
  std::string list = "1000000\r\n";
  for (int i = 0; i < 1000000; ++i)
    list += "K" + std::to_string(100000000000 + i) + ",2020-08-12\r\n";
  // This log could not yield the list beside it, so the entries must come from the list file.
  write("d.csv_2020-08-12.csv", "x\r\n");
  write("d.csv_2020-08-12.csv_SortID.csv", list);
  open("d.csv_2020-08-12.csv");
  ASSERT_EQ(c.lbExtFiles.count(), 1000000);
  EXPECT_EQ(c.lbExtFiles.entries.back(), "K100000999999,2020-08-12");
  EXPECT_EQ(c.lbExtFiles.selectedIndex(), 0);
}

}  // namespace
