#pragma once

#include <cstdint>
#include <string>

namespace logsifter {

// The notice for a raw log without a date list, in Korean and in English; its paragraphs are
// separated by two CR characters. A long split no longer freezes the window: the last paragraph
// says how to stop it.
inline constexpr const char* kSplitFirstNoticeKorean =
    "원본 Big Data이라면 먼저 날짜로 분류하세요. [Sort / Date]\r\r"
    "데이터가 커 분류에 시간이 많이 소요되기 때문에,\r\r"
    "분류 중에는 Esc 키나 [Stop] 버튼으로 언제든 멈출 수 있습니다.";
inline constexpr const char* kSplitFirstNoticeEnglish =
    "If this is an original big log, split it by date first. [Sort / Date]\r\r"
    "The data is large, so splitting takes a long time;\r\r"
    "a split can be stopped at any time with Esc or the [Stop] button.";

// The texts that both front ends show of a command: a preview line, the log line of a data file
// opened, the list saved, the entries walked by Extract.
std::string PreviewLine(int32_t number, const std::string& line);
std::string OutputLogLine(const std::string& fileName);
std::string ListSavedText(const std::string& listName);
std::string FilesSavedText(int32_t walked, const std::string& input);

// The box shown when a command was stopped before its end.
inline constexpr const char* kStoppedText = "Stopped: nothing partial was kept.";
// Memo1's line under the files a stopped run began.
inline constexpr const char* kNotKeptLine = "The files listed above were not kept.";

// The local clock: the date-time as days with the time of day as fraction, to the millisecond.
double Now();

// The user's regional settings that count and time texts follow. The defaults stand for any
// setting that cannot be read.
struct RegionalSettings {
  std::string thousandsSeparator = ",";
  std::string timeSeparator = ":";
  std::string morning = "am";
  std::string afternoon = "pm";
  bool twelveHourClock = true;
  bool markerFirst = false;
  bool hoursLeadingZero = false;
  std::string collationLocale;  // empty: the root order
  std::string language;         // of messages: "ko" of ko_KR.UTF-8
};

// The notice for a raw log in the user's language: Korean under Korean locales, English elsewhere.
const char* SplitFirstNotice(const RegionalSettings& settings);
// The same notice on a terminal, where Ctrl+C stops a split: the batch program's.
inline constexpr const char* kSplitFirstNoticeOnTerminalKorean =
    "원본 Big Data이라면 먼저 날짜로 분류하세요. [split-date]\r\r"
    "데이터가 커 분류에 시간이 많이 소요되기 때문에,\r\r"
    "분류 중에는 Ctrl+C로 언제든 멈출 수 있습니다.";
inline constexpr const char* kSplitFirstNoticeOnTerminalEnglish =
    "If this is an original big log, split it by date first. [split-date]\r\r"
    "The data is large, so splitting takes a long time;\r\r"
    "a split can be stopped at any time with Ctrl+C.";
const char* SplitFirstNoticeOnTerminal(const RegionalSettings& settings);

// An amount of bytes as a person reads it: "1.2 GB", "340 bytes".
std::string AmountText(int64_t bytes);

// The notice for a date file whose ID list was made from an earlier content of it.
inline constexpr const char* kIdListOlderNotice =
    "The ID list is older than this file: Sort / ID brings it up to date.";

// What a continued split took, its `lines` from the `newBytes` appended since the split `since`:
// the figures shown at its end are that part's.
std::string ContinuedSplitText(int64_t newBytes, const std::string& since, int32_t lines);

// The notice for a log that grew since its split on `when`: only what is new is split.
std::string GrownLogNotice(int64_t newBytes, const std::string& when);
// What a split took of `file`, a log that rotation moved away from the name: the `lines`
// it gained, its unfinished last line left out of the date files when `leftOut`.
std::string RotatedTailText(const std::string& file, int32_t lines, bool leftOut);
// Opening a log that is none of those split into its date files before.
inline constexpr const char* kAnotherLogNotice =
    "This log is not the one split into these date files before: a rotation or another log under "
    "its name. Sort / Date splits it whole, adding its lines to the date files and to the list.";

// Opening a log beside the file rotation moved the log before it to, which has lines not yet
// split.
std::string PredecessorNotice(const std::string& predecessor);

// The status bar's line for `count` files given with the one opened, which the window does not
// open.
std::string FilesLeftOutText(size_t count);

// The `count` key files made of `dateFile` before it changed otherwise than by growing.
std::string OlderKeyFilesText(int32_t count, const std::string& dateFile);

// What a locale says of numbers and times, as the C library gives it.
struct LocaleFormats {
  std::string language;            // "ko" of ko_KR.UTF-8
  std::string thousandsSeparator;  // LC_NUMERIC
  std::string timeFormat;          // LC_TIME: the long time format, "%H:%M:%S", "%r"
  std::string twelveHourFormat;    // what "%r" stands for
  std::string morning;
  std::string afternoon;
  std::string collation;  // LC_COLLATE
  std::string messages;   // LC_MESSAGES
};

// The regional settings that a locale's formats give; what a locale leaves empty keeps its
// default.
RegionalSettings SettingsOf(const LocaleFormats& locale);

// The settings of the process locale (LC_NUMERIC, LC_TIME, LC_COLLATE).
RegionalSettings ReadRegionalSettings();

// A whole number with digit grouping; zero gives the empty text.
std::string CountText(int64_t n, const RegionalSettings& settings);

// The time of day of a date-time (days, with the time of day as fraction) in the long time format.
std::string TimeText(double dateTime, const RegionalSettings& settings);

// An elapsed time as minutes and seconds (01:05), with the hours before them from one hour on
// (1:02:03), joined by the time separator.
std::string ElapsedText(double days, const RegionalSettings& settings);

// ByteCount * 100 / SrcSize rounded half to even; a full bar when the size is 0.
int ProgressPercent(int64_t byteCount, int64_t srcSize);

// The message of a failure as the error box shows it: a full stop added when its last character
// has a higher code than ".".
std::string WithFullStop(const std::string& message);

// The program's file name without folder and without the part from its first full stop, every
// letter after the first in lower case.
std::string ApplicationTitle(const std::string& programPath);

}  // namespace logsifter
