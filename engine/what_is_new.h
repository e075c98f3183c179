#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/taken_logs.h"

namespace logsifter::records {
class ContentHash;
class FileAccessError;
class LineReader;
}  // namespace logsifter::records

namespace logsifter::engine {

struct Input;

// What a command is still to take of its input, as the record beside its outputs and the files
// beside the input tell it: from which byte, continuing which extent, which torn line to take
// back, and why. Split by date, Key index and Extract take what they are given here and nothing
// else; the summary and the window's notices say it in these words.
struct ToTake {
  enum class Why {
    kWhole,       // nothing recorded of it: taken from its first byte
    kAgain,       // asked to take it whole again
    kAnother,     // another than the logs recorded under its name: taken whole, beside theirs
    kGrown,       // the bytes recorded and more after them: the rest taken
    kNothingNew,  // the bytes recorded and no more: nothing to take
    kUnrecorded,  // outputs stand without a usable record: it may be among what made them
    // a rotated copy under its own name holding a log taken in under the name it had
    kTakenUnderFormerName,
  };
  Why why = Why::kWhole;
  // The extent it continues (kGrown), one of the record's; none where it is taken whole.
  const TakenLog* continues = nullptr;
  // The byte the new extent begins at: where `continues` ended, its torn line read again.
  int64_t start = 0;
  // The bytes of a last line that `continues` took without its break: taken back out of what
  // they were copied into, then read again whole. A stream's are read already (`tornLineRead`),
  // and go before the first line read; a plain file's are read again from `start`.
  std::string tornLine{};
  bool tornLineRead = false;
  // A log that rotation moved away from the name: a last line without its break is no record yet,
  // and left out.
  bool rotatedAway = false;
  // The words of kNothingNew, kUnrecorded and kTakenUnderFormerName: "no new lines since its split
  // on WHEN (N lines)".
  std::string said{};
};

// How a log relates to a log taken in before under its name: the same bytes, the same bytes and
// more after them, or another. A plain regular file is compared where it stands: its size, its
// first bytes and those before the end of what was taken in. Anything else is another log until
// it can be told by reading it.
enum class Relation { kOther, kSame, kGrown };
Relation RelationOf(records::LineReader& log, const TakenLog& taken);

// What a split of `input` is to take of `log`, opened and not yet read, `taken` the record beside
// its date list (which stands when `listBefore`): sets the log to be read from there, every byte
// read hashed in `hash`. A pipe or a compressed log beginning as one recorded is read up to where
// that ended and compared first. Refuses, naming the log recorded, a log that begins as one
// recorded but is not it, and a rotated copy split under its own name that holds a log taken in
// under the name it had (unless `again`). `rotatedAway`: `input` is a predecessor found beside
// the log at its name.
ToTake ToTakeInSplit(const Input& input, records::LineReader& log, records::ContentHash& hash,
                     const TakenLogs& taken, bool listBefore, bool again, bool rotatedAway);

// The file beside `input` that rotation moved a log of its name away to, with lines not yet
// taken: the log before `input`, when `input` is another log under the name (a compressed one
// told by its first bytes), or any plain one that grew since its split (its writer went on before
// it reopened the name). Told under the split's lock for the split, once an interrupted split is
// undone; without it for the window's notice, which the split tells again.
std::optional<std::string> RotatedPredecessorOf(const Input& input);

// True when `failure` is that of a rotated `file` that is gone from its name: rotation moved it on
// (app.csv.1 to app.csv.2) between its being found and being opened.
bool RotatedOnMeanwhile(const records::FileAccessError& failure, const std::string& file);

// What a Key index of a date file is to take, `madeFrom` the record beside its ID list (which
// stands when `listStands`): the new lines of a file that grew since, or the file whole. Sets the
// file to be read from there, what is read counted in `hash`.
ToTake ToTakeInKeyIndex(records::LineReader& dateFile, records::ContentHash& hash,
                        const TakenLogs& madeFrom, const std::string& name, bool listStands);

// What an Extract of a plain date file is to take into the key files recorded beside it: nothing
// new (they are made of it as it stands), its new lines (kGrown: the file is set to be read from
// there, counted in `hash`), or the file whole, recorded anew. kAnother: the key files recorded
// are older than the file, which changed otherwise than by growing.
ToTake ToTakeInExtract(records::LineReader& dateFile, records::ContentHash& hash,
                       const TakenLogs& record, const std::string& name);

// The name a log had before rotation gave it one of its own: app.csv.1, app.csv-20270103 (to the
// second, app.csv-20270103124500) and app.csv-2027-01-03 are app.csv's. Empty for any other name.
std::string NameBeforeRotation(std::string_view name);

}  // namespace logsifter::engine
