#pragma once

#include <string>
#include <string_view>

#include "records/bytes/utf8.h"

namespace logsifter::records {

// A record is one line of a log. Its ID key and its date are taken by position, counted in UTF-16
// units from 1, and never checked: characters 1 to 13 are the ID, 14 a comma, 15 to 24 the date.
struct RecordLayout {
  Utf16Units keyStart{1};
  Utf16Units keyLength{24};
  Utf16Units dateStart{15};
  Utf16Units dateLength{10};
};
inline constexpr std::string_view CleanMark = "M";

// The views point into `line` or, where it is not valid UTF-8, into `scratch`.
inline std::string_view RecordKey(std::string_view line, const RecordLayout& layout,
                                  std::string& scratch) {
  return Utf16Substring(line, layout.keyStart, layout.keyLength, scratch);
}
inline std::string_view RecordDate(std::string_view line, const RecordLayout& layout,
                                   std::string& scratch) {
  return Utf16Substring(line, layout.dateStart, layout.dateLength, scratch);
}
bool IsCleanRecord(std::string_view line);

}  // namespace logsifter::records
