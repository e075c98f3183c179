#include "engine/texts.h"

#include <gtest/gtest.h>

namespace {

using logsifter::RegionalSettings;

TEST(CountText, ZeroIsEmptyAndGroupsUseTheSeparator) {
  RegionalSettings comma;
  RegionalSettings dot;
  dot.thousandsSeparator = ".";
  EXPECT_EQ(logsifter::CountText(0, comma), "");
  EXPECT_EQ(logsifter::CountText(12, comma), "12");
  EXPECT_EQ(logsifter::CountText(1023, comma), "1,023");
  EXPECT_EQ(logsifter::CountText(1234567, comma), "1,234,567");
  EXPECT_EQ(logsifter::CountText(-1234567, dot), "-1.234.567");
  EXPECT_EQ(logsifter::CountText(100000, comma), "100,000");
  EXPECT_EQ(logsifter::CountText(INT64_MIN, comma), "-9,223,372,036,854,775,808");
}

TEST(ProgressPercent, RoundsHalfToEvenAndNeverFails) {
  EXPECT_EQ(logsifter::ProgressPercent(5, 40), 12);
  EXPECT_EQ(logsifter::ProgressPercent(27, 200), 14);
  EXPECT_EQ(logsifter::ProgressPercent(199, 200), 100);  // 99.5
  EXPECT_EQ(logsifter::ProgressPercent(1010000, 1000000), 101);
  EXPECT_EQ(logsifter::ProgressPercent(0, 0), 100);
  EXPECT_EQ(logsifter::ProgressPercent(10, -1), -1000);
  EXPECT_EQ(logsifter::ProgressPercent(int64_t(1) << 40, int64_t(1) << 41), 50);
}

TEST(TimeText, FollowsTheLongTimeFormat) {
  const double oneOhFive = (13 * 3600 + 65) / 86400.0;  // 13:01:05
  RegionalSettings markerFirst;
  markerFirst.markerFirst = true;
  markerFirst.morning = "AM";
  markerFirst.afternoon = "PM";
  RegionalSettings twentyFour;
  twentyFour.twelveHourClock = false;
  twentyFour.hoursLeadingZero = true;
  twentyFour.timeSeparator = ".";
  EXPECT_EQ(logsifter::TimeText(46000 + oneOhFive, RegionalSettings()), "1:01:05 pm");
  EXPECT_EQ(logsifter::TimeText(oneOhFive, markerFirst), "PM 1:01:05");
  EXPECT_EQ(logsifter::TimeText(oneOhFive, twentyFour), "13.01.05");
  EXPECT_EQ(logsifter::TimeText(5 / 86400.0, RegionalSettings()), "12:00:05 am");
}

TEST(ElapsedText, MinutesAndSecondsThenHours) {
  RegionalSettings settings;
  const double second = 1 / 86400.0;
  EXPECT_EQ(logsifter::ElapsedText(0, settings), "00:00");
  EXPECT_EQ(logsifter::ElapsedText(65 * second, settings), "01:05");
  EXPECT_EQ(logsifter::ElapsedText(3723 * second, settings), "1:02:03");
  EXPECT_EQ(logsifter::ElapsedText(25 * 3600 * second, settings), "25:00:00");
  EXPECT_EQ(logsifter::ElapsedText(-5 * second, settings), "00:00");
  settings.timeSeparator = ".";
  EXPECT_EQ(logsifter::ElapsedText(65 * second, settings), "01.05");
}

TEST(Messages, FullStopAndApplicationTitle) {
  EXPECT_EQ(logsifter::WithFullStop("File not found"), "File not found.");
  EXPECT_EQ(logsifter::WithFullStop("I/O error 32"), "I/O error 32.");
  EXPECT_EQ(logsifter::WithFullStop("List index out of bounds (-1)"),
            "List index out of bounds (-1)");
  EXPECT_EQ(logsifter::WithFullStop("ends."), "ends.");
  EXPECT_EQ(logsifter::WithFullStop("'' is not a valid integer value"),
            "'' is not a valid integer value.");
  EXPECT_EQ(logsifter::ApplicationTitle("/usr/bin/Logsifter"), "Logsifter");
  EXPECT_EQ(logsifter::ApplicationTitle("/opt/LOGSIFTER.bin.old"), "Logsifter");
}

}  // namespace
