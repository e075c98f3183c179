#include "records/rules/record_rules.h"

#include <algorithm>

#include "records/files/file_access_error.h"
#include "records/files/line_reader.h"
#include "records/rules/utf8.h"

namespace records {

namespace {

std::string Join(std::string_view a, std::string_view b, std::string_view c = {},
                 std::string_view d = {}) {
  std::string joined;
  joined.reserve(a.size() + b.size() + c.size() + d.size());
  joined.append(a).append(b).append(c).append(d);
  return joined;
}

}  // namespace

std::string_view RecordKey(std::string_view line, const RecordLayout& layout,
                           std::string& scratch) {
  return Utf16Substring(line, layout.keyStart, layout.keyLength, scratch);
}

std::string_view RecordDate(std::string_view line, const RecordLayout& layout,
                            std::string& scratch) {
  return Utf16Substring(line, layout.dateStart, layout.dateLength, scratch);
}

Utf16Units LineLength(const LineReader& file) {
  const std::string_view line = file.lastLine();
  return file.lastLineAscii() ? Utf16Units{int64_t(line.size())} : Utf16Length(line);
}

bool IsCleanRecord(std::string_view line) {
  return line.starts_with(CleanMark);
}

namespace {

// Where the name holds its first "_20", past its folders: a folder's name tells nothing of the
// file, and a key file is never made outside the date file's folder.
size_t DateFileMarkAt(std::string_view fullName) {
  const size_t slash = fullName.rfind('/');
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  return fullName.find(DateFileMark, nameStart);
}

}  // namespace

bool IsDateFileName(std::string_view fullName) {
  return DateFileMarkAt(fullName) != std::string_view::npos;
}

std::string KeyFilePrefix(std::string_view fullName) {
  const auto mark = DateFileMarkAt(fullName);
  return mark == std::string_view::npos ? std::string() : std::string(fullName.substr(0, mark + 1));
}

namespace {

bool UnfitCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == '\\' || c == '/' || c == ':';
}

// A value as a message quotes it: its first characters. Whoever shows the message to a terminal
// escapes its control characters, as it does those of every message.
std::string Quoted(std::string_view value) {
  constexpr size_t kShown = 24;
  return "(\"" + std::string(value.substr(0, kShown)) + (value.size() > kShown ? "\u2026" : "") +
         "\")";
}

}  // namespace

bool UnfitForName(std::string_view value) {
  return std::any_of(value.begin(), value.end(), UnfitCharacter);
}

void RefuseUnfitName(std::string_view value, std::string_view what) {
  const auto unfit = std::find_if(value.begin(), value.end(), UnfitCharacter);
  const auto byte = static_cast<unsigned char>(*unfit);
  const std::string held = byte < 0x20 || byte == 0x7F
                               ? "a control character"
                               : "\"" + std::string(1, *unfit) + "\", which would name a folder";
  throw FileAccessError::Detailed(code::kNameRefused,
                                  std::string(what) + " " + Quoted(value) + " holds " + held);
}

std::string DateListName(std::string_view fullName) {
  return Join(fullName, "_ClassDate.csv");
}
std::string NullFileName(std::string_view fullName) {
  return Join(fullName, "_", "Null", ".csv");
}
std::string DateFileName(std::string_view fullName, std::string_view recordDate) {
  return Join(fullName, "_", recordDate, ".csv");
}
std::string IdListName(std::string_view fullName) {
  return Join(fullName, "_SortID.csv");
}
std::string KeyFileName(std::string_view prefix, std::string_view key) {
  return Join(prefix, key, ".csv");
}
std::string NewFileName(std::string_view fullName) {
  return Join(fullName, "_New.csv");
}
std::string ErrFileName(std::string_view fullName) {
  return Join(fullName, "_Err.csv");
}

}  // namespace records
