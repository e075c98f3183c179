/*
 * Checks the texts shown to the user: counts, percentages, times of day, elapsed times and
 * messages. Times are doubles counted in days, so a second is 1 / 86400. How they are written
 * depends on a RegionalSettings value, which the tests fill by hand, derive from given locale
 * formats or read from the locale set in the process.
 */
#include "engine/texts.h"

#include <gtest/gtest.h>
#include <locale.h>

namespace {

using logsifter::RegionalSettings;

// Zero gives an empty text, not "0". The sign stands before the first group and does not count as
// a digit.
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
  // The smallest value has no positive counterpart in 64 bits, so simply negating it would
  // overflow.
  EXPECT_EQ(logsifter::CountText(INT64_MIN, comma), "-9,223,372,036,854,775,808");
}

// 12.5 goes down to 12 and 13.5 up to 14, each to the even neighbour. The result is not held
// within 0 to 100, and a total of zero gives 100 instead of a division by zero.
TEST(ProgressPercent, RoundsHalfToEvenAndNeverFails) {
  EXPECT_EQ(logsifter::ProgressPercent(5, 40), 12);
  EXPECT_EQ(logsifter::ProgressPercent(27, 200), 14);
  EXPECT_EQ(logsifter::ProgressPercent(199, 200), 100);  // 99.5
  EXPECT_EQ(logsifter::ProgressPercent(1010000, 1000000), 101);
  EXPECT_EQ(logsifter::ProgressPercent(0, 0), 100);
  EXPECT_EQ(logsifter::ProgressPercent(10, -1), -1000);
  // Both values are beyond 32 bits, so the arithmetic has to be wider.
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
  // The whole days, 46000, do not show in the text; only the fraction is the time of day.
  EXPECT_EQ(logsifter::TimeText(46000 + oneOhFive, RegionalSettings()), "1:01:05 pm");
  EXPECT_EQ(logsifter::TimeText(oneOhFive, markerFirst), "PM 1:01:05");
  EXPECT_EQ(logsifter::TimeText(oneOhFive, twentyFour), "13.01.05");
  // The hour after midnight is 12, not 0, on a twelve-hour clock.
  EXPECT_EQ(logsifter::TimeText(5 / 86400.0, RegionalSettings()), "12:00:05 am");
}

// 15:41:42, and 65 seconds, in the settings of four locales: as the C library gives their formats
// (injected), and as the locales installed on the machine give them.
const struct {
  const char* locale;
  // The Korean and Japanese formats put words between the figures, and the expected texts have
  // colons there. Korean drops the zero of the hour, 3:41:42, while English keeps it, 03:41:42.
  // The English %r stands for the twelve-hour format given after it, and German has no such format
  // at all.
  logsifter::LocaleFormats formats;
  const char* time;
  const char* elapsed;
} kLocales[] = {
    {"ko_KR.UTF-8",
     {"ko", ",", "%H시 %M분 %S초", "%p %I시 %M분 %S초", "오전", "오후", "ko_KR.UTF-8",
      "ko_KR.UTF-8"},
     "오후 3:41:42",
     "01:05"},
    {"ja_JP.UTF-8",
     {"ja", ",", "%H時%M分%S秒", "%p%I時%M分%S秒", "午前", "午後", "ja_JP.UTF-8", "ja_JP.UTF-8"},
     "15:41:42",
     "01:05"},
    {"en_US.UTF-8",
     {"en", ",", "%r", "%I:%M:%S %p", "AM", "PM", "en_US.UTF-8", "en_US.UTF-8"},
     "03:41:42 PM",
     "01:05"},
    {"de_DE.UTF-8",
     {"de", ".", "%T", "", "", "", "de_DE.UTF-8", "de_DE.UTF-8"},
     "15:41:42",
     "01:05"},
};
// 15:41:42 is 56502 seconds into the day. The fraction has no exact binary form, so the text must
// not hang on its last bits.
constexpr double kAfternoon = 46000 + (15 * 3600 + 41 * 60 + 42) / 86400.0;
constexpr double kSixtyFiveSeconds = 65 / 86400.0;

TEST(RegionalSettings, TimeTextsOfLocalesWithAndWithoutASeparator) {
  for (const auto& l : kLocales) {
    // Works from the given formats alone, so this test needs no locale installed.
    const RegionalSettings settings = logsifter::SettingsOf(l.formats);
    EXPECT_EQ(logsifter::TimeText(kAfternoon, settings), l.time) << l.locale;
    EXPECT_EQ(logsifter::ElapsedText(kSixtyFiveSeconds, settings), l.elapsed) << l.locale;
  }
}

TEST(RegionalSettings, TimeTextsUnderTheInstalledLocales) {
  // Copied into a string because later setlocale calls may overwrite the text the pointer refers
  // to.
  const std::string previous = setlocale(LC_ALL, nullptr);
  for (const auto& l : kLocales) {
    // The test set-up generates these locales.
    ASSERT_NE(setlocale(LC_ALL, l.locale), nullptr) << l.locale << " is not installed";
    const RegionalSettings settings = logsifter::ReadRegionalSettings();
    EXPECT_EQ(logsifter::TimeText(kAfternoon, settings), l.time) << l.locale;
    EXPECT_EQ(logsifter::ElapsedText(kSixtyFiveSeconds, settings), l.elapsed) << l.locale;
    EXPECT_EQ(settings.thousandsSeparator, l.formats.thousandsSeparator) << l.locale;
    // The notice speaks Korean under the Korean locale only.
    EXPECT_EQ(std::string(logsifter::SplitFirstNotice(settings)).starts_with("원본"),
              l.formats.language == std::string("ko"))
        << l.locale;
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  setlocale(LC_ALL, previous.c_str());
}

// Below an hour the text is minutes and seconds; 3723 seconds are 1 hour, 2 minutes and 3 seconds.
// Hours run on past a day, 25:00:00, and a negative time shows as zero.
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

// A full stop is added after a letter or digit, but not after a closing bracket or another full
// stop.
TEST(Messages, FullStopAndApplicationTitle) {
  EXPECT_EQ(logsifter::WithFullStop("File not found"), "File not found.");
  EXPECT_EQ(logsifter::WithFullStop("I/O error 32"), "I/O error 32.");
  EXPECT_EQ(logsifter::WithFullStop("List index out of bounds (-1)"),
            "List index out of bounds (-1)");
  EXPECT_EQ(logsifter::WithFullStop("ends."), "ends.");
  EXPECT_EQ(logsifter::WithFullStop("'' is not a valid integer value"),
            "'' is not a valid integer value.");
  EXPECT_EQ(logsifter::ApplicationTitle("/usr/bin/Logsifter"), "Logsifter");
  // The title drops the folder and everything from the first dot, not just the last extension, and
  // sets the case anew.
  EXPECT_EQ(logsifter::ApplicationTitle("/opt/LOGSIFTER.bin.old"), "Logsifter");
}

}  // namespace
