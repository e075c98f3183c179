#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logsifter::engine {

// One split that took in a log: its name, the extent of the log taken in (bytes `start` to `end` by
// this split, 0 to `end` by all of them), the lines taken in all told, the bytes of a last line
// taken without its line break, and the hashes that tell the log's content.
struct TakenLog {
  int64_t seconds = 0;  // when, since the epoch
  int64_t start = 0;
  int64_t end = 0;
  int64_t lines = 0;
  int64_t torn = 0;
  uint64_t whole = 0;  // of bytes start to end, seeded with the whole of the split before
  uint64_t head = 0;   // of bytes 0 to end, at most the first kIdentityEdge of them
  uint64_t tail = 0;   // of the kIdentityEdge bytes before end, or all of them
  std::string name;
  // The local date and time of the split, "2026-12-18 00:40:12".
  std::string when() const;
};

// The record of the logs taken in by splits into the date files of a log, beside its date list:
// a format line, then a line a split. Lines of the record's first form (before the format line
// existed: the time, the size, the modification time, a hash of the first and last 64 KiB and
// the name) are kept and still compared.
class TakenLogs {
 public:
  // Read back from the folder under the split's lock, before anything is written: anything but a
  // regular file of one link at its name, a record too large or a line of another form refuses
  // the split, naming the record.
  explicit TakenLogs(const std::string& log);

  const std::string& name() const { return name_; }
  // The newest split that took in a log of this name.
  const TakenLog* newest(const std::string& logName) const;
  // When a log of the record's first form with this identity was taken in.
  std::optional<std::string> firstFormWhen(const std::string& identity) const;

  // Writes the record anew with `taken`, after the earlier lines when kept.
  void save(const TakenLog& taken, bool keepEarlier) const;

 private:
  bool parse(std::string_view text);
  [[noreturn]] void refuse() const;

  std::string name_;
  std::vector<TakenLog> taken_;
  std::vector<std::string> firstForm_;
};

// The identity of the record's first form of the regular file `file`, named `name`; none for
// anything else.
std::optional<std::string> FirstFormIdentityOf(const std::string& file, const std::string& name);

}  // namespace logsifter::engine
