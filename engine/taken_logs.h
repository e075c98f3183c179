#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/reading/block_source.h"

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
  uint64_t whole = 0;  // of bytes start to end, seeded with the whole of the split before; 0
                       // where a plain file was only counted
  uint64_t head = 0;   // of bytes 0 to end, at most the first kIdentityEdge of them
  uint64_t tail = 0;   // of the kIdentityEdge bytes before end, or all of them
  std::string name;
  // The local date and time of the split, "2026-12-18 00:40:12".
  std::string when() const;
};

// A record of what a list was made from, beside the list: the logs a split took into the date
// files (beside the date list), the extent of the date file a Key index read (beside the ID
// list), or the extent of the date file that key files were made from and their keys. A format
// line, then a line a log. Lines of the record's first form (before the format line existed: the
// time, the size, the modification time, a hash of the first and last 64 KiB and the name) are kept
// and still compared.
class TakenLogs {
 public:
  // Read back from the folder under the command's lock, before anything is written: anything but
  // a regular file of one link at its name, a record too large or a line of another form refuses
  // the command, naming the record.
  explicit TakenLogs(std::string recordName);

  const std::string& name() const { return name_; }
  // The newest split that took in a log of this name.
  const TakenLog* newest(const std::string& logName) const;
  // Every split that took in a log of this name, newest first: a rotated log and its successor
  // are taken in under one name.
  std::vector<const TakenLog*> takenUnder(const std::string& logName) const;
  // When a log of the record's first form with this identity was taken in.
  std::optional<std::string> firstFormWhen(const std::string& identity) const;
  // Beside key files: the keys whose files were made from the extent recorded.
  const std::vector<std::string>& keys() const { return keys_; }

  // Writes the record anew with `taken`, after the earlier lines when kept (but the one of this
  // record's that `taken` continues, which it replaces), and then `keys`.
  void save(const TakenLog& taken, bool keepEarlier, const std::vector<std::string>& keys = {},
            const TakenLog* continued = nullptr) const;

 private:
  bool parse(std::string_view text);
  [[noreturn]] void refuse() const;

  std::string name_;
  std::vector<TakenLog> taken_;
  std::vector<std::string> firstForm_;
  std::vector<std::string> keys_;
};

// The records beside the date list of `log` and beside the ID list of `dateFile`.
std::string RecordOfSplit(const std::string& log);
std::string RecordOfKeyIndex(const std::string& dateFile);
// The record beside the key files Extract made of `dateFile`: its extent and their keys.
std::string RecordOfExtract(const std::string& dateFile);

// What a read of `log` from `start` took in, hashed in `hash`, `lines` read, as the record keeps
// it under `name`; `earlier`, the taking in it continues.
TakenLog TakenIn(records::FileFacts log, const records::ContentHash& hash, int64_t start,
                 int32_t lines, const TakenLog* earlier, std::string name);

// A plain file's extent `taken` up to the start of its last line, which has no break after it:
// a line left out is taken by a later read whole, where the file grows it. Any other as it is.
TakenLog WithoutItsUnendedLine(records::FileFacts log, TakenLog taken);

// A plain regular file `log` whole as it stands now, as a record keeps it under `name`.
TakenLog ExtentAsItStands(records::FileFacts log, std::string name);

// The identity of the record's first form of the regular file `file`, named `name`; none for
// anything else.
std::optional<std::string> FirstFormIdentityOf(const std::string& file, const std::string& name);

}  // namespace logsifter::engine
