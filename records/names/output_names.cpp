/*
 * Derives the names of files that stand beside a log or date file by adding fixed endings to its
 * full name, and recognises such names again by the same endings. Hidden working names instead put
 * a hash of the file's own name in its folder, so the same path gives the same hidden name each
 * time. The joining functions check nothing: a value that goes into a name has to be tested with
 * UnfitForName beforehand, and UnfitNameReason words the refusal.
 */
#include "records/names/output_names.h"

#include <algorithm>
#include <cstdio>

#include "records/bytes/byte_scan.h"
#include "records/names/paths.h"

namespace logsifter::records {

namespace {

// Shared by the functions that make these names and those that recognise them, so that both sides
// change together.
constexpr std::string_view kDateListEnd = "_ClassDate.csv";
constexpr std::string_view kIdListEnd = "_SortID.csv";

std::string Join(std::string_view a, std::string_view b, std::string_view c = {},
                 std::string_view d = {}) {
  std::string joined;
  joined.reserve(a.size() + b.size() + c.size() + d.size());
  joined.append(a).append(b).append(c).append(d);
  return joined;
}

// Where the name holds its first "_20", past its folders: a folder's name tells nothing of the
// file, and a key file is never made outside the date file's folder.
size_t DateFileMarkAt(std::string_view fullName) {
  const size_t slash = fullName.rfind('/');
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  return fullName.find(DateFileMark, nameStart);
}

bool UnfitCharacter(char c) {
  // Where char is signed, the bytes of UTF-8 letters are negative and would count as below 0x20
  // without this cast.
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

// The bytes from `at`, at most 8 of them, as a little-endian word: the same on every machine.
uint64_t LittleEndianWord(std::string_view bytes, size_t at) {
  uint64_t word = 0;
  // The size is compared before subtracting, as the difference is unsigned: a word starting past
  // the end has no bytes and comes out 0.
  const size_t n = std::min<size_t>(8, bytes.size() > at ? bytes.size() - at : 0);
  for (size_t i = 0; i < n; ++i)
    word |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return word;
}

}  // namespace

// Takes 24 bytes a round as three words, each with its own multiplier so that swapped words hash
// differently. The result goes into hidden file names: changing a constant or shift here changes
// the name under which an existing hidden file is looked for.
uint64_t StoredNameHash(std::string_view bytes) {
  constexpr uint64_t kMultipliers[3] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                        0x165667B19E3779F9ull};
  // Missing bytes read as zeros, so the length tells "a" from "a" followed by a zero byte.
  uint64_t hash = bytes.size();
  size_t i = 0;
  // Runs once even for an empty text; 25 bytes take two rounds.
  do {
    hash ^= (LittleEndianWord(bytes, i) * kMultipliers[0]) ^
            (LittleEndianWord(bytes, i + 8) * kMultipliers[1]) ^
            (LittleEndianWord(bytes, i + 16) * kMultipliers[2]);
    hash = (hash ^ (hash >> 31)) * kMultipliers[0];
    i += 24;
  } while (i < bytes.size());
  return hash ^ (hash >> 29);
}

namespace {

// A hidden name beside `path`, of one length, told from `path`'s own name by a hash of it.
std::string HiddenNameBeside(const std::string& path, const char* suffix) {
  char name[32];
  // ".ls-", 16 digits, a dot and a three-letter suffix make 24 characters and the closing zero,
  // within the 32. IsTemporaryName relies on this exact shape.
  std::snprintf(name, sizeof name, ".ls-%016llx.%s",
                static_cast<unsigned long long>(StoredNameHash(NameWithoutPath(path))), suffix);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

}  // namespace

bool IsDateFileName(std::string_view fullName) {
  return DateFileMarkAt(fullName) != std::string_view::npos;
}

std::string KeyFilePrefix(std::string_view fullName) {
  const auto mark = DateFileMarkAt(fullName);
  // Keeps the mark's underscore, to which KeyFileName adds the key: "logs_2024/app_2025.csv" gives
  // "logs_2024/app_", and key "K7" then "logs_2024/app_K7.csv".
  return mark == std::string_view::npos ? std::string() : std::string(fullName.substr(0, mark + 1));
}

std::string DateListName(std::string_view fullName) {
  return Join(fullName, kDateListEnd);
}
std::string NullFileName(std::string_view fullName) {
  return Join(fullName, "_", "Null", ".csv");
}
std::string DateFileName(std::string_view fullName, std::string_view recordDate) {
  return Join(fullName, "_", recordDate, ".csv");
}
std::string IdListName(std::string_view fullName) {
  return Join(fullName, kIdListEnd);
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

bool IsDateListName(std::string_view fullName) {
  return NameWithoutPath(fullName).ends_with(kDateListEnd);
}
bool IsIdListName(std::string_view fullName) {
  return NameWithoutPath(fullName).ends_with(kIdListEnd);
}
// Cuts by length without looking at the ending, so the name must be one that IsIdListName accepts.
std::string DateFileOfIdList(std::string_view idList) {
  return std::string(idList.substr(0, idList.size() - kIdListEnd.size()));
}

bool IsSplitOutputName(std::string_view name, std::string_view logName) {
  if (name == NullFileName(logName)) return true;
  // "_" and ".csv" never overlap: a name that starts and ends so holds both whole.
  const std::string start = Join(logName, "_");
  // The date list has the same start and extension as a split file, so it is ruled out by name.
  if (name == DateListName(logName) || !name.starts_with(start) || !name.ends_with(".csv"))
    return false;
  // What stands between start and extension must be fit for a name: for log "a.log",
  // "a.log_2024.csv" leaves 14 - 6 - 4 = 4 characters, "2024". An empty middle passes too.
  return !UnfitForName(name.substr(start.size(), name.size() - start.size() - 4));
}

bool UnfitForName(std::string_view value) {
  return std::any_of(value.begin(), value.end(), UnfitCharacter);
}

std::string UnfitNameReason(std::string_view value, std::string_view what) {
  const auto unfit = std::find_if(value.begin(), value.end(), UnfitCharacter);
  // Requires a value for which UnfitForName is true; otherwise the search ends at end(), which
  // must not be read.
  const auto byte = static_cast<unsigned char>(*unfit);
  const std::string held = byte < 0x20 || byte == 0x7F
                               ? "a control character"
                               : "\"" + std::string(1, *unfit) + "\", which would name a folder";
  return std::string(what) + " " + Quoted(value) + " holds " + held;
}

std::string TemporaryNameOf(const std::string& path) {
  return HiddenNameBeside(path, "tmp");
}
std::string JournalNameOf(const std::string& path) {
  return HiddenNameBeside(path, "jnl");
}
std::string TakenLogsNameOf(const std::string& path) {
  return HiddenNameBeside(path, "log");
}
std::string LockNameOf(const std::string& path) {
  return HiddenNameBeside(path, "lck");
}

std::string FormerNameOf(const std::string& path) {
  return HiddenNameBeside(path, "old");
}

// Expects a bare name without folders. Only lower-case hexadecimal digits count, as "%016llx"
// writes no others.
bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kStart = ".ls-", kEnd = ".tmp";
  if (name.size() != kStart.size() + 16 + kEnd.size()) return false;
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return false;
  for (const char c : name.substr(kStart.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> WithoutCompressionSuffix(std::string_view fileName) {
  for (const std::string_view suffix : {".gz", ".zst"}) {
    // A name that is nothing but the suffix is left alone, and one suffix at most comes off:
    // "a.gz.zst" gives "a.gz".
    if (fileName.size() > suffix.size() && fileName.ends_with(suffix))
      return std::string(fileName.substr(0, fileName.size() - suffix.size()));
  }
  return std::nullopt;
}

// Drops the last two comma-separated fields, searching from the end so that commas in the file
// name survive: "a,b.csv,10,12" gives "a,b.csv". With one comma the text before it is returned,
// with none the whole entry. The result views the entry's own characters and must not outlive
// them.
std::string_view DateFileOfEntry(std::string_view entry) {
  const size_t time = entry.rfind(',');
  if (time == std::string_view::npos || time == 0) return entry.substr(0, time);
  const size_t count = entry.rfind(',', time - 1);
  return entry.substr(0, count == std::string_view::npos ? time : count);
}

}  // namespace logsifter::records
