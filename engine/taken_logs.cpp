#include "engine/taken_logs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "records/bytes/content_hash.h"
#include "records/lists/list_writer.h"
#include "records/names/output_names.h"
#include "records/reading/line_reader.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"

namespace logsifter::engine {

namespace {

constexpr std::string_view kFormatLine = "logsifter record of the logs taken in, 2";
// Far more than the logs one folder's date files are split from, or the keys of a date file.
constexpr off_t kLargest = off_t(64) << 20;

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// A log's name in a line of the record: its control characters and "%" as "%" and two hexadecimal
// digits, so that any name stays on its line.
std::string EncodedName(std::string_view name) {
  std::string encoded;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      encoded += escape;
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::optional<std::string> DecodedName(std::string_view encoded) {
  std::string name;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      name += encoded[i];
      continue;
    }
    unsigned byte = 0;
    if (i + 2 >= encoded.size()) return std::nullopt;
    const auto [end, error] =
        std::from_chars(encoded.data() + i + 1, encoded.data() + i + 3, byte, 16);
    if (error != std::errc() || end != encoded.data() + i + 3) return std::nullopt;
    name += char(byte);
    i += 2;
  }
  return name;
}

// A split as a line of the record: "2", then its fields in the order of TakenLog, the hashes in
// 16 hexadecimal digits, the name last.
std::string LineOf(const TakenLog& taken) {
  return "2 " + std::to_string(taken.seconds) + " " + std::to_string(taken.start) + " " +
         std::to_string(taken.end) + " " + std::to_string(taken.lines) + " " +
         std::to_string(taken.torn) + " " + Hex(taken.whole) + " " + Hex(taken.head) + " " +
         Hex(taken.tail) + " " + EncodedName(taken.name);
}

// Reads the next field of `line`, up to a space; false when there is none.
bool Field(std::string_view& line, std::string_view& field) {
  const size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return false;
  field = line.substr(0, space);
  line.remove_prefix(space + 1);
  return true;
}

bool Number(std::string_view& line, int64_t& value) {
  std::string_view field;
  if (!Field(line, field) || field.front() == '-') return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

bool Hash(std::string_view& line, uint64_t& value) {
  std::string_view field;
  if (!Field(line, field) || field.size() != 16) return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  return error == std::errc() && end == field.data() + field.size() &&
         std::all_of(field.begin(), field.end(), [](char c) { return c != '+' && c != '-'; });
}

// "<seconds> <size> <seconds>.<nanoseconds> <16 hex digits> <name>": the record's first form.
bool IsFirstForm(std::string_view line) {
  const auto digits = [&](char end) {
    const size_t at = line.find(end);
    if (at == 0 || at == std::string_view::npos) return false;
    const bool all =
        std::all_of(line.begin(), line.begin() + at, [](char c) { return c >= '0' && c <= '9'; });
    line.remove_prefix(at + 1);
    return all;
  };
  if (!digits(' ') || !digits(' ') || !digits('.') || !digits(' ') || line.size() < 17 ||
      line[16] != ' ')
    return false;
  return std::all_of(line.begin(), line.begin() + 16,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string TakenLog::when() const {
  tm local{};
  char text[32];
  const time_t at = seconds;
  if (!localtime_r(&at, &local) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
    return std::to_string(seconds);
  return text;
}

std::string RecordOfSplit(const std::string& log) {
  return records::TakenLogsNameOf(records::DateListName(log));
}

std::string RecordOfKeyIndex(const std::string& dateFile) {
  return records::TakenLogsNameOf(records::IdListName(dateFile));
}

std::string RecordOfExtract(const std::string& dateFile) {
  return records::TakenLogsNameOf(dateFile);
}

namespace {

// The hashes of a plain regular file's first bytes and of those before `taken.end`, told where
// they stand, and the bytes of a last line without its break among them. A last line longer than
// the bytes kept of the end is taken as ended.
void TellEdgesWhereTheyStand(records::FileFacts& log, TakenLog& taken) {
  const int64_t edge = int64_t(records::kIdentityEdge);
  taken.head = records::ContentHashOf(log.bytesAt(0, size_t(std::min(taken.end, edge))));
  const int64_t tailStart = std::max<int64_t>(0, taken.end - edge);
  const std::string last = log.bytesAt(tailStart, size_t(taken.end - tailStart));
  taken.tail = records::ContentHashOf(last);
  taken.torn = records::BytesAfterLastLineFeed(last, tailStart == 0).value_or(0);
}

}  // namespace

TakenLog TakenIn(records::FileFacts log, const records::ContentHash& hash, int64_t start,
                 int32_t lines, const TakenLog* earlier, std::string name) {
  TakenLog taken;
  taken.seconds = int64_t(std::time(nullptr));
  taken.start = start;
  // A plain file is read from `start`; any other input from its first byte.
  const bool plain = log.isPlainRegularFile();
  taken.end = (plain ? start : 0) + hash.size();
  // A last line taken again is counted once.
  taken.lines = (earlier ? earlier->lines - (earlier->torn > 0 ? 1 : 0) : 0) + int64_t(lines);
  taken.whole = hash.whole();
  taken.name = std::move(name);
  if (plain) {
    TellEdgesWhereTheyStand(log, taken);
  } else {
    taken.head = hash.head();
    taken.tail = hash.tail();
    taken.torn = hash.bytesAfterLastLineFeed().value_or(0);
  }
  return taken;
}

TakenLog WithoutItsUnendedLine(records::FileFacts log, TakenLog taken) {
  if (!log.isPlainRegularFile() || taken.torn == 0) return taken;
  taken.end -= taken.torn;
  taken.lines -= 1;
  // Only counted where it was read: its whole is not known for the shorter extent.
  taken.whole = 0;
  TellEdgesWhereTheyStand(log, taken);
  return taken;
}

TakenLog ExtentAsItStands(records::FileFacts log, std::string name) {
  TakenLog taken;
  taken.seconds = int64_t(std::time(nullptr));
  taken.end = log.fileSize();
  taken.name = std::move(name);
  TellEdgesWhereTheyStand(log, taken);
  return taken;
}

TakenLogs::TakenLogs(std::string recordName) : name_(std::move(recordName)) {
  records::FileSystem& fs = records::CurrentFileSystem();
  const int fd = fs.open(name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0 && errno == ENOENT) return;
  if (fd < 0 && errno == ELOOP) records::RefuseOutput(name_, S_IFLNK);
  if (fd < 0) throw records::FileAccessError::OfSystemError(errno, name_);
  struct stat st {};
  std::string text;
  int err = fs.fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size <= kLargest) {
    text.resize(size_t(st.st_size));
    const ssize_t n = fs.pread(fd, text.data(), text.size(), 0);
    if (n < 0) err = errno;
    text.resize(n > 0 ? size_t(n) : 0);
  }
  fs.close(fd);
  if (err != 0) throw records::FileAccessError::OfSystemError(err, name_);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
    records::RefuseOutput(name_, st.st_mode, st.st_nlink);
  if (st.st_size > kLargest || !parse(text)) refuse();
}

// Lines end with LF or CR LF; empty lines are passed over.
bool TakenLogs::parse(std::string_view text) {
  bool formatSeen = false;
  bool first = true;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (first && line == kFormatLine) {
      formatSeen = true;
      first = false;
      continue;
    }
    first = false;
    if (formatSeen && line.starts_with("k ")) {
      const std::optional<std::string> key = DecodedName(line.substr(2));
      if (!key || key->empty()) return false;
      keys_.push_back(*key);
      continue;
    }
    if (!formatSeen || line.starts_with("1 ")) {
      if (formatSeen) line.remove_prefix(2);
      if (!IsFirstForm(line)) return false;
      firstForm_.emplace_back(line);
      continue;
    }
    TakenLog taken;
    std::string_view form;
    if (!Field(line, form) || form != "2" || !Number(line, taken.seconds) ||
        !Number(line, taken.start) || !Number(line, taken.end) || !Number(line, taken.lines) ||
        !Number(line, taken.torn) || !Hash(line, taken.whole) || !Hash(line, taken.head) ||
        !Hash(line, taken.tail) || line.empty() || taken.start > taken.end ||
        taken.torn > taken.end) {
      return false;
    }
    const std::optional<std::string> name = DecodedName(line);
    if (!name) return false;
    taken.name = *name;
    taken_.push_back(std::move(taken));
  }
  return true;
}

void TakenLogs::refuse() const {
  throw records::FileAccessError(
      records::code::kInvalidData,
      "The record of the logs taken in \"" + name_ +
          "\" is not one this program wrote; nothing was written. Moved away, it is made anew "
          "by the next run, which asks first wherever lines could be taken a second time");
}

const TakenLog* TakenLogs::newest(const std::string& logName) const {
  const auto found = std::find_if(taken_.rbegin(), taken_.rend(),
                                  [&](const TakenLog& taken) { return taken.name == logName; });
  return found == taken_.rend() ? nullptr : &*found;
}

std::vector<const TakenLog*> TakenLogs::takenUnder(const std::string& logName) const {
  std::vector<const TakenLog*> under;
  for (auto taken = taken_.rbegin(); taken != taken_.rend(); ++taken) {
    if (taken->name == logName) under.push_back(&*taken);
  }
  return under;
}

std::optional<std::string> TakenLogs::firstFormWhen(const std::string& identity) const {
  std::optional<std::string> when;
  for (const std::string& line : firstForm_) {
    const size_t space = line.find(' ');
    if (line.substr(space + 1) != identity) continue;
    TakenLog taken;
    std::from_chars(line.data(), line.data() + space, taken.seconds);
    when = taken.when();
  }
  return when;
}

void TakenLogs::save(const TakenLog& taken, bool keepEarlier, const std::vector<std::string>& keys,
                     const TakenLog* continued) const {
  records::WriteListFile(name_, "\n", [&](records::LineWriter& record) {
    record.writeLine(kFormatLine);
    if (keepEarlier) {
      for (const std::string& line : firstForm_) record.writeLine("1 " + line);
      for (const TakenLog& earlier : taken_) {
        // A log's newest split tells all that matters of it, the hash of the ones before
        // included: it takes the place of the one it continued. The logs taken in before under
        // the same name (one rotated away, then the one that followed it) stay.
        if (&earlier != continued) record.writeLine(LineOf(earlier));
      }
    }
    record.writeLine(LineOf(taken));
    for (const std::string& key : keys) record.writeLine("k " + EncodedName(key));
  });
}

std::optional<std::string> FirstFormIdentityOf(const std::string& file, const std::string& name) {
  records::FileSystem& fs = records::CurrentFileSystem();
  // A pipe is never opened here: its writer would take this opening for its reader's.
  struct stat named {};
  if (fs.stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
  const int fd = fs.open(file.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> identity;
  if (fs.fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    constexpr size_t kEdge = 64 * 1024;
    std::string first(kEdge, '\0'), last(kEdge, '\0');
    const ssize_t a = fs.pread(fd, first.data(), kEdge, 0);
    const off_t lastStart = st.st_size > off_t(kEdge) ? st.st_size - off_t(kEdge) : 0;
    const ssize_t b = fs.pread(fd, last.data(), kEdge, lastStart);
    if (a >= 0 && b >= 0) {
      first.resize(size_t(a));
      last.resize(size_t(b));
      const uint64_t hash = records::StoredNameHash(first) ^ (records::StoredNameHash(last) * 31);
      char text[96];
      std::snprintf(text, sizeof text, "%lld %lld.%09ld %016llx ",
                    static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                    st.st_mtim.tv_nsec, static_cast<unsigned long long>(hash));
      identity = text + name;
    }
  }
  fs.close(fd);
  return identity;
}

}  // namespace logsifter::engine
