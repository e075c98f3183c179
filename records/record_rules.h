#pragma once

#include <string>
#include <string_view>

namespace records {

// A record is one line of a log: characters 1 to 13 its ID, 14 a comma, 15 to 24 its date, and
// 1 to 24 together its ID key. Fields are taken by position and never checked.
inline constexpr int KeyLen = 24;
inline constexpr int DatePos = 15;
inline constexpr int DateLen = 10;
inline constexpr std::string_view CleanMark = "M";
inline constexpr std::string_view DateFileMark = "_20";

// The views point into `line` or, where it is not valid UTF-8, into `scratch`.
std::string_view RecordKey(std::string_view line, std::string& scratch);
std::string_view RecordDate(std::string_view line, std::string& scratch);
bool IsCleanRecord(std::string_view line);

// A full name that holds "_20" anywhere, folders included, names a date file.
bool IsDateFileName(std::string_view fullName);
// The full name up to and including the "_" of its first "_20"; empty when there is none.
std::string KeyFilePrefix(std::string_view fullName);

// A record date or key that holds a folder separator or a colon would name a file outside the
// input's folder; such a value never becomes part of a name.
bool LeavesFolder(std::string_view value);
// Raises the file-access error with which such a name is refused.
void RefuseIfLeavesFolder(std::string_view value);

// The files derived from the full name of a command's input.
std::string DateListName(std::string_view fullName);
std::string NullFileName(std::string_view fullName);
std::string DateFileName(std::string_view fullName, std::string_view recordDate);
std::string IdListName(std::string_view fullName);
std::string KeyFileName(std::string_view prefix, std::string_view key);
std::string NewFileName(std::string_view fullName);
std::string ErrFileName(std::string_view fullName);

}  // namespace records
