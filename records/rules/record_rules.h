#pragma once

#include <string>
#include <string_view>

#include "records/rules/utf8.h"

namespace records {

class LineReader;

// A record is one line of a log. Its ID key and its date are taken by position, counted in UTF-16
// units from 1, and never checked: characters 1 to 13 are the ID, 14 a comma, 15 to 24 the date.
struct RecordLayout {
  Utf16Units keyStart{1};
  Utf16Units keyLength{24};
  Utf16Units dateStart{15};
  Utf16Units dateLength{10};
};
inline constexpr std::string_view CleanMark = "M";
inline constexpr std::string_view DateFileMark = "_20";

// The views point into `line` or, where it is not valid UTF-8, into `scratch`.
std::string_view RecordKey(std::string_view line, const RecordLayout& layout, std::string& scratch);
std::string_view RecordDate(std::string_view line, const RecordLayout& layout,
                            std::string& scratch);
bool IsCleanRecord(std::string_view line);

// The length of the line `file` read last, in UTF-16 code units, as the commands count it.
Utf16Units LineLength(const LineReader& file);

// A full name whose name (without its folders) holds "_20" names a date file.
bool IsDateFileName(std::string_view fullName);
// The full name up to and including the "_" of the first "_20" of its name; empty when there is
// none.
std::string KeyFilePrefix(std::string_view fullName);

// A record date or key that holds a folder separator or a colon would name a file outside the
// input's folder, and one that holds NUL or another control character a name that is cut or
// that rewrites a terminal: such a value never becomes part of a name.
bool UnfitForName(std::string_view value);
// Raises the file-access error with which such a name is refused (code 123), its detail saying
// what the value is (`what()`, "the record date at line 12", asked only then) and what it holds.
[[noreturn]] void RefuseUnfitName(std::string_view value, std::string_view what);
template <typename What>
void RefuseIfUnfitForName(std::string_view value, const What& what) {
  if (UnfitForName(value)) RefuseUnfitName(value, what());
}

// The files derived from the full name of a command's input.
std::string DateListName(std::string_view fullName);
std::string NullFileName(std::string_view fullName);
std::string DateFileName(std::string_view fullName, std::string_view recordDate);
std::string IdListName(std::string_view fullName);
std::string KeyFileName(std::string_view prefix, std::string_view key);
std::string NewFileName(std::string_view fullName);
std::string ErrFileName(std::string_view fullName);

}  // namespace records
