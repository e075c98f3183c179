#include "engine/texts.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <limits>

#include "records/names/paths.h"

namespace logsifter {

namespace {

// Keeps just the last two digits, so 7 gives "07" and 105 gives "05"; n must not be negative, or
// the characters fall outside '0' to '9'.
std::string TwoDigits(int64_t n) {
  return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10);
}

std::string ExpandTimeFormat(std::string format, const std::string& twelveHourFormat) {
  // "%r" comes first because its replacement may itself contain "%T" or "%R", which the later
  // passes then expand.
  const std::pair<const char*, const char*> shorthands[] = {
      {"%r", twelveHourFormat.c_str()}, {"%T", "%H:%M:%S"}, {"%R", "%H:%M"}};
  for (const auto& [from, to] : shorthands) {
    for (auto at = format.find(from); at != std::string::npos; at = format.find(from)) {
      // The 2 is the length of a shorthand. An empty twelve-hour format falls back to the usual
      // one with a marker.
      format.replace(at, 2, *to ? to : "%I:%M:%S %p");
    }
  }
  return format;
}

// One character that is no letter, digit or space: what a time format puts between its fields.
bool IsSingleSeparator(const std::string& separator) {
  // The size is in bytes, so a UTF-8 unit word such as "시" (three bytes) fails here.
  return separator.size() == 1 && std::ispunct(static_cast<unsigned char>(separator[0]));
}

// Reads the clock, marker and separator from a strftime time format such as "%I:%M:%S %p".
// False, with nothing taken, when its fields are not joined by a single separator.
bool ApplyTimeFormat(const std::string& format, RegionalSettings& settings) {
  // Looks for the first hour field and takes everything from it. In "%I:%M:%S %p" that is at 0,
  // "%M" is at 3, so the separator is the ":" between them, and the marker at 9 comes after the
  // hour.
  for (size_t at = format.find('%'); at != std::string::npos; at = format.find('%', at + 1)) {
    const bool flagged = at + 2 < format.size() &&
                         std::string_view("-_0").find(format[at + 1]) != std::string_view::npos;
    const size_t letterAt = at + (flagged ? 2 : 1);
    if (letterAt >= format.size()) return false;
    const char letter = format[letterAt];
    if (std::string_view("HIkl").find(letter) == std::string_view::npos) continue;
    const size_t minute = format.find("%M", letterAt);
    if (minute == std::string::npos) return false;
    const char flag = flagged ? format[at + 1] : 0;
    const std::string separator = format.substr(letterAt + 1, minute - letterAt - 1);
    // This last way to fail must stay ahead of the assignments, since callers rely on untouched
    // settings after false.
    if (!IsSingleSeparator(separator)) return false;
    settings.timeSeparator = separator;
    settings.twelveHourClock = letter == 'I' || letter == 'l';
    settings.hoursLeadingZero =
        (letter == 'H' || letter == 'I') ? flag != '-' && flag != '_' : flag == '0';
    size_t marker = format.find("%p");
    if (marker == std::string::npos) marker = format.find("%P");
    settings.markerFirst = marker != std::string::npos && marker < at;
    return true;
  }
  return false;
}

// A long time format with unit words (Korean "%H시 %M분 %S초", Japanese "%H時%M分%S秒") has no
// separator to take: the settings are those the regional settings of the replaced system give
// the language, ":" between the fields and no leading zero; Korean "오후 3:41:42", the others
// on a 24-hour clock.
void ApplyUnitWordLanguage(const std::string& language, RegionalSettings& settings) {
  settings.timeSeparator = ":";
  settings.hoursLeadingZero = false;
  settings.twelveHourClock = language == "ko";
  settings.markerFirst = language == "ko";
}

}  // namespace

double Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Days counted from 1899-12-30, the day part of the date-time, plus the local time of day.
  const double localSeconds = double(now.tv_sec) + double(local.tm_gmtoff);
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, where the system clock starts.
  const double days = std::floor(localSeconds / 86400.0) + 25569.0;
  const double secondsOfDay = std::fmod(localSeconds, 86400.0);
  const double milliseconds = std::floor(double(now.tv_nsec) / 1e6);
  return days + (secondsOfDay + milliseconds / 1000.0) / 86400.0;
}

RegionalSettings SettingsOf(const LocaleFormats& locale) {
  RegionalSettings settings;
  if (!locale.thousandsSeparator.empty()) settings.thousandsSeparator = locale.thousandsSeparator;
  // An empty time format skips both calls and keeps the default clock.
  if (!locale.timeFormat.empty() &&
      !ApplyTimeFormat(ExpandTimeFormat(locale.timeFormat, locale.twelveHourFormat), settings)) {
    ApplyUnitWordLanguage(locale.language, settings);
  }
  if (!locale.morning.empty()) settings.morning = locale.morning;
  if (!locale.afternoon.empty()) settings.afternoon = locale.afternoon;
  settings.collationLocale = locale.collation;
  // Without any of these delimiters the whole name is taken, so "C" stays "C".
  settings.language = locale.messages.substr(0, locale.messages.find_first_of("_.@"));
  return settings;
}

const char* SplitFirstNotice(const RegionalSettings& settings) {
  return settings.language == "ko" ? kSplitFirstNoticeKorean : kSplitFirstNoticeEnglish;
}

const char* SplitFirstNoticeOnTerminal(const RegionalSettings& settings) {
  return settings.language == "ko" ? kSplitFirstNoticeOnTerminalKorean
                                   : kSplitFirstNoticeOnTerminalEnglish;
}

// Passing nullptr to setlocale only queries, so the program must have set its locale beforehand.
// Each answer is copied at once because later calls may overwrite the library's buffer.
RegionalSettings ReadRegionalSettings() {
  auto text = [](const char* value) { return std::string(value ? value : ""); };
  LocaleFormats locale;
  const std::string timeLocale = text(setlocale(LC_TIME, nullptr));
  locale.language = timeLocale.substr(0, timeLocale.find_first_of("_.@"));
  locale.thousandsSeparator = text(nl_langinfo(THOUSEP));
  locale.timeFormat = text(nl_langinfo(T_FMT));
  locale.twelveHourFormat = text(nl_langinfo(T_FMT_AMPM));
  locale.morning = text(nl_langinfo(AM_STR));
  locale.afternoon = text(nl_langinfo(PM_STR));
  locale.collation = text(setlocale(LC_COLLATE, nullptr));
  locale.messages = text(setlocale(LC_MESSAGES, nullptr));
  return SettingsOf(locale);
}

namespace {

std::string NameWithoutFolder(const std::string& fileName) {
  return std::string(records::NameWithoutPath(fileName));
}

}  // namespace

std::string PreviewLine(int32_t number, const std::string& line) {
  return std::to_string(number) + " | " + line;
}

std::string OutputLogLine(const std::string& fileName) {
  return "Extrating .... " + NameWithoutFolder(fileName);
}

std::string ListSavedText(const std::string& listName) {
  return "Save File : " + NameWithoutFolder(listName);
}

std::string FilesSavedText(int32_t walked, const std::string& input) {
  return "No. Save Files : " + std::to_string(walked) + " ( " + NameWithoutFolder(input) + " )";
}

std::string CountText(int64_t n, const RegionalSettings& settings) {
  if (n == 0) return {};
  const bool negative = n < 0;
  // Negating as unsigned also works for the lowest int64_t, whose magnitude does not fit in the
  // signed type.
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string digits = std::to_string(magnitude);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes where the digits left are a multiple of three: 1234567 gets one before
    // index 1 and index 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += settings.thousandsSeparator;
    text += digits[i];
  }
  return negative ? "-" + text : text;
}

std::string TimeText(double dateTime, const RegionalSettings& settings) {
  const double fraction = dateTime - std::floor(dateTime);
  // Rounding to milliseconds absorbs the error of the binary fraction, which could otherwise show
  // a second too few. A fraction that rounds up to a full day wraps to midnight through the %
  // 86400 below.
  int64_t milliseconds = std::llround(fraction * 86400000.0);
  const int64_t seconds = milliseconds / 1000 % 86400;
  const int64_t hour = seconds / 3600;
  const int64_t minute = seconds / 60 % 60;
  const int64_t second = seconds % 60;
  int64_t shownHour = hour;
  // Hours 0 and 12 both show as 12, and 13 shows as 1; the marker below therefore depends on the
  // unreduced hour.
  if (settings.twelveHourClock) shownHour = hour % 12 == 0 ? 12 : hour % 12;
  std::string time = settings.hoursLeadingZero ? TwoDigits(shownHour) : std::to_string(shownHour);
  time += settings.timeSeparator + TwoDigits(minute) + settings.timeSeparator + TwoDigits(second);
  if (!settings.twelveHourClock) return time;
  const std::string& marker = hour < 12 ? settings.morning : settings.afternoon;
  return settings.markerFirst ? marker + " " + time : time + " " + marker;
}

std::string ElapsedText(double days, const RegionalSettings& settings) {
  // A negative span, as when the clock was set back, counts as zero.
  const double milliseconds = std::max(0.0, days) * 86400000.0;
  const int64_t seconds = int64_t(std::llround(milliseconds)) / 1000;
  const std::string minutesAndSeconds =
      TwoDigits(seconds / 60 % 60) + settings.timeSeparator + TwoDigits(seconds % 60);
  if (seconds < 3600) return minutesAndSeconds;
  // Hours are neither padded nor wrapped at a day: 90061 seconds give 25:01:01.
  return std::to_string(seconds / 3600) + settings.timeSeparator + minutesAndSeconds;
}

int ProgressPercent(int64_t byteCount, int64_t srcSize) {
  if (srcSize == 0) return 100;
  // The product is formed unsigned because signed overflow would be undefined; a huge count wraps
  // instead.
  const double percent =
      double(static_cast<int64_t>(static_cast<uint64_t>(byteCount) * 100u)) / double(srcSize);
  const int previousRounding = std::fegetround();
  // nearbyint follows the thread's rounding mode, so it is set for this call and then restored.
  // Ties go to even: 1 of 200 gives 0, 3 of 200 gives 2.
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(percent);
  std::fesetround(previousRounding);
  // Both limits are checked before the cast, as converting a double outside the range of int is
  // undefined.
  if (!(rounded > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
  if (rounded > double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return int(rounded);
}

std::string WithFullStop(const std::string& message) {
  // "!" and ")" have lower codes than "." and stay as they are, while "?" gets a full stop. The
  // unsigned cast makes the bytes of non-ASCII letters count as higher.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::string ApplicationTitle(const std::string& programPath) {
  // With no slash, rfind gives npos and adding 1 wraps to 0, which keeps the whole path.
  // "/opt/LogSifter.bin" ends as "Logsifter".
  std::string name = programPath.substr(programPath.rfind('/') + 1);
  name = name.substr(0, name.find('.'));
  for (size_t i = 1; i < name.size(); ++i) {
    name[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
  }
  return name;
}

std::string AmountText(int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double amount = double(bytes) / 1000;
  size_t unit = 0;
  while (amount >= 1000 && unit + 1 < std::size(units)) amount /= 1000, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", amount, units[unit]);
  return text;
}

std::string FilesLeftOutText(size_t count) {
  return std::to_string(count) + (count == 1 ? " more file was" : " more files were") +
         " not opened: the window works on one file at a time";
}

std::string OlderKeyFilesText(int32_t count, const std::string& dateFile) {
  return std::to_string(count) + (count == 1 ? " key file" : " key files") + " of " +
         std::string(records::NameWithoutPath(dateFile)) + (count == 1 ? " is" : " are") +
         " older than it: it changed since otherwise than by growing";
}

std::string RotatedTailText(const std::string& file, int32_t lines, bool leftOut) {
  return "Took the " + std::to_string(lines) + (lines == 1 ? " line " : " lines ") +
         std::string(records::NameWithoutPath(file)) + " gained before its rotation" +
         (leftOut ? "; its last line, left unfinished by the rotation, is in no date file" : "");
}

std::string PredecessorNotice(const std::string& predecessor) {
  return std::string(records::NameWithoutPath(predecessor)) +
         ", the log rotated away from this name, has lines not yet split: Sort / Date takes them "
         "first, from where its split ended.";
}

std::string ContinuedSplitText(int64_t newBytes, const std::string& since, int32_t lines) {
  return "Split the " + AmountText(newBytes) + " appended since " + since + ": " +
         std::to_string(lines) + (lines == 1 ? " line" : " lines") +
         ", which Counting shows; the lines before were split then.";
}

std::string GrownLogNotice(int64_t newBytes, const std::string& when) {
  return "This log grew by " + AmountText(newBytes) + " since its split on " + when +
         ". Sort / Date splits only what is new, appending it to the date files.";
}

}  // namespace logsifter
