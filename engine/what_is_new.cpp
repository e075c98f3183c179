#include "engine/what_is_new.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "engine/input.h"
#include "records/bytes/content_hash.h"
#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/reading/decompression.h"
#include "records/reading/line_reader.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"

namespace logsifter::engine {

Relation RelationOf(records::LineReader& log, const TakenLog& taken) {
  if (!log.source().isPlainRegularFile()) return Relation::kOther;
  const int64_t size = log.source().fileSize();
  if (size < taken.end) return Relation::kOther;
  const int64_t edge = int64_t(records::kIdentityEdge);
  const int64_t tailStart = std::max<int64_t>(0, taken.end - edge);
  const bool sameBytes =
      records::ContentHashOf(log.source().bytesAt(0, size_t(std::min(taken.end, edge)))) ==
          taken.head &&
      records::ContentHashOf(log.source().bytesAt(tailStart, size_t(taken.end - tailStart))) ==
          taken.tail;
  if (!sameBytes) return Relation::kOther;
  return size == taken.end ? Relation::kSame : Relation::kGrown;
}

namespace {

using records::ContentHash;

// Sets a plain file `log` to be read from where `earlier` ended (a last line taken without its
// break read again), any other log from its start (what was taken in to be passed over), every byte
// read hashed in `hash`, continuing `earlier`'s hash; a plain file's only counted unless
// `hashPlainFile`, as it is compared where it stands. Returns the byte the read starts at. Before
// the first line is read.
int64_t ReadOn(records::LineReader& log, records::ContentHash& hash, const TakenLog* earlier,
               bool hashPlainFile) {
  const int64_t start = earlier ? earlier->end - earlier->torn : 0;
  // A file read again where it stands tells its edges there: the hash keeps none of it.
  const bool plain = log.source().isPlainRegularFile();
  hash.restart(earlier ? earlier->whole : 0, !plain, !plain || hashPlainFile);
  // Any other input is read from its first byte, what was taken in passed over.
  if (start > 0 && plain) log.source().startAt(start);
  log.source().hashWhatIsRead(&hash);
  return start;
}

// The date list of `log` stands without a record of the logs split into it (removed, emptied or
// another version's): a split may take a log in a second time.
std::string UnrecordedText(const std::string& log) {
  return "its date list " + std::string(records::NameWithoutPath(records::DateListName(log))) +
         " stands without a record of the logs split into it, and this one may be among them";
}

// "no new lines since its split on WHEN (N lines)"; without the count where it is not known
// (below 0).
std::string NoNewLinesText(const std::string& when, int64_t lines) {
  return "no new lines since its split on " + when +
         (lines < 0 ? std::string()
                    : " (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)"));
}

// True when `head`, a log's first bytes (kIdentityEdge of them, or all it has), are those of the
// log `taken` took in.
bool BeginsAs(std::string_view head, const TakenLog& taken) {
  // An empty log's extent is that of an empty log alone: every other begins with its no bytes.
  if (taken.end == 0) return head.empty();
  const size_t first = size_t(std::min(taken.end, int64_t(records::kIdentityEdge)));
  return head.size() >= first && records::ContentHashOf(head.substr(0, first)) == taken.head;
}

// A plain file whose first bytes are those of a log taken in under its name, but which is not that
// log as it was (a byte changed inside the extent taken in), is refused as a stream would be: it
// is not another log, and splitting it whole would take its lines a second time.
void RefuseChangedInside(const Input& input, records::LineReader& log,
                         const std::vector<const TakenLog*>& under) {
  const std::string head = log.source().bytesAt(0, records::kIdentityEdge);
  for (const TakenLog* taken : under) {
    if (!BeginsAs(head, *taken)) continue;
    throw records::FileAccessError::Detailed(
        records::code::kInvalidData,
        std::string(records::NameWithoutPath(input.file)) + " begins as " + taken->name +
            " split on " + taken->when() +
            " but is not the log taken in then: nothing was split; --again splits it whole");
  }
}

// The split before of a plain file `log`, compared where it stands: among the splits `under` its
// name, newest first, the first whose log it is. A log rotated away and given later under the
// name of the log that followed it is known by its own extent, not by the newest.
const TakenLog* TakenBeforeOf(records::LineReader& log, const std::vector<const TakenLog*>& under) {
  // The first bytes read once, told against each extent's before its tail is read.
  const std::string head = log.source().bytesAt(0, records::kIdentityEdge);
  for (const TakenLog* earlier : under) {
    if (BeginsAs(head, *earlier) && RelationOf(log, *earlier) != Relation::kOther) return earlier;
  }
  return nullptr;
}

// What is nothing new, in the words of the summary and the notice.
ToTake NothingNew(const TakenLog& earlier) {
  return {.why = ToTake::Why::kNothingNew,
          .continues = &earlier,
          .said = NoNewLinesText(earlier.when(), earlier.lines)};
}

// A log taken from its first byte, for `why`, every byte read hashed in `hash` (a plain file's
// only counted unless `hashPlainFile`).
ToTake Whole(records::LineReader& log, ContentHash& hash, ToTake::Why why, bool hashPlainFile) {
  ReadOn(log, hash, nullptr, hashPlainFile);
  return {.why = why};
}

// A log that cannot be compared where it stands (a pipe, a compressed file) whose first bytes are
// those of one taken in under its name is read up to where that split ended, hashed and compared
// before anything is written. The same bytes and more: the rest, its first line going on from
// the torn one; the same and no more: nothing new; bytes that differ after the same first ones:
// refused, naming the log taken in. Any other log is another, taken whole.
ToTake ToTakeInStream(const Input& input, records::LineReader& log, ContentHash& hash,
                      const std::vector<const TakenLog*>& under) {
  // Its first bytes are looked at once (a pipe's cannot be looked at again) and told against each
  // split under its name, newest first.
  const int64_t edge = int64_t(records::kIdentityEdge);
  // A byte at least: an empty stream is told from one that has any.
  int64_t wanted = 1;
  for (const TakenLog* taken : under) wanted = std::max(wanted, std::min(taken->end, edge));
  const std::optional<std::string> head = log.source().peekText(size_t(wanted));
  const auto itsOwn = std::find_if(under.begin(), under.end(), [&](const TakenLog* taken) {
    return head && BeginsAs(*head, *taken);
  });
  if (itsOwn == under.end()) return Whole(log, hash, ToTake::Why::kAnother, false);
  const TakenLog& earlier = **itsOwn;
  ReadOn(log, hash, &earlier, false);
  ContentHash extent;
  extent.restart(0, true);
  const int64_t passed = log.source().passOver(
      earlier.end, [&](std::string_view bytes) { extent.add(bytes.data(), bytes.size()); });
  const std::string name(records::NameWithoutPath(input.file));
  const bool wholeKnown = earlier.start == 0 && earlier.whole != 0;
  if (passed < earlier.end || extent.tail() != earlier.tail ||
      (wholeKnown && extent.whole() != earlier.whole)) {
    throw records::FileAccessError::Detailed(
        records::code::kInvalidData,
        name + " begins as " + earlier.name + " split on " + earlier.when() + " but " +
            (passed < earlier.end ? "ends at byte " + std::to_string(passed) + " of the " +
                                        std::to_string(earlier.end) + " taken in then"
                                  : "is not the log taken in then") +
            ": nothing was split; --again splits it whole");
  }
  if (log.atEnd()) return NothingNew(earlier);
  const std::string last = extent.tailInOrder();
  return {.why = ToTake::Why::kGrown,
          .continues = &earlier,
          .start = earlier.end - earlier.torn,
          .tornLine = last.substr(last.size() - size_t(earlier.torn)),
          .tornLineRead = true};
}

// What a plain file is to a split, compared where it stands with the extents `under` its name:
// the same as one (nothing new), grown since one (the rest, its torn line read again), or another
// (whole), unless it begins as one but changed inside it.
ToTake ToTakeInPlainFile(const Input& input, records::LineReader& log, ContentHash& hash,
                         const std::vector<const TakenLog*>& under) {
  const TakenLog* earlier = TakenBeforeOf(log, under);
  if (!earlier) {
    RefuseChangedInside(input, log, under);
    return Whole(log, hash, ToTake::Why::kAnother, true);
  }
  if (RelationOf(log, *earlier) == Relation::kSame) return NothingNew(*earlier);
  const int64_t start = ReadOn(log, hash, earlier, true);
  return {.why = ToTake::Why::kGrown,
          .continues = earlier,
          .start = start,
          .tornLine = log.source().bytesAt(start, size_t(earlier->torn))};
}

// The name a log had before rotation gave it one of its own: app.csv.1, app.csv-20270103 (to the
// second, app.csv-20270103124500) and app.csv-2027-01-03 are app.csv's. Empty for any other name.
std::string NameBeforeRotation(std::string_view name) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t digits = name.size();
  while (digits > 0 && digit(name[digits - 1])) --digits;
  const size_t count = name.size() - digits;
  if (count > 0 && digits > 1 && name[digits - 1] == '.')
    return std::string(name.substr(0, digits - 1));
  if (count >= 8 && count <= 14 && digits > 1 && name[digits - 1] == '-')
    return std::string(name.substr(0, digits - 1));
  // -YYYY-MM-DD
  constexpr std::string_view kDate = "-dddd-dd-dd";
  if (name.size() > kDate.size()) {
    const std::string_view end = name.substr(name.size() - kDate.size());
    bool date = true;
    for (size_t i = 0; i < kDate.size(); ++i)
      date = date && (kDate[i] == 'd' ? digit(end[i]) : end[i] == '-');
    if (date) return std::string(name.substr(0, name.size() - kDate.size()));
  }
  return {};
}

// A rotated copy split under its own name for the first time, whose content begins with a log
// taken in under the name it had before rotation, would take that log's lines a second time: it
// is to be split under that name. A pipe's name is the one given for it.
std::optional<ToTake> TakenUnderFormerName(const Input& input, records::LineReader& log,
                                           const TakenLogs& own, bool listBefore) {
  const std::string_view name = records::NameWithoutPath(input.namedAs);
  if (listBefore && !own.takenUnder(std::string(name)).empty()) return std::nullopt;
  if (!S_ISREG(log.source().fileMode())) return std::nullopt;
  const std::string before = NameBeforeRotation(name);
  if (before.empty()) return std::nullopt;
  const std::string beforePath =
      input.namedAs.substr(0, input.namedAs.size() - name.size()) + before;
  if (!records::FileExists(records::DateListName(beforePath))) return std::nullopt;
  const TakenLogs theirs(RecordOfSplit(beforePath));
  const std::vector<const TakenLog*> under = theirs.takenUnder(before);
  const TakenLog* held = nullptr;
  if (log.source().isPlainRegularFile()) {
    held = TakenBeforeOf(log, under);
  } else if (const std::optional<std::string> head =
                 log.source().peekText(records::kIdentityEdge)) {
    // A compressed file, looked at again where the split reads it.
    const auto begun = std::find_if(under.begin(), under.end(),
                                    [&](const TakenLog* taken) { return BeginsAs(*head, *taken); });
    if (begun != under.end()) held = *begun;
  }
  if (!held) return std::nullopt;
  return ToTake{.why = ToTake::Why::kTakenUnderFormerName,
                .said = std::string(records::NameWithoutPath(input.file)) + " holds " + before +
                        " as split on " + held->when() + ": split it as --name " + before};
}

// Date files stand under the name without a record of what was split into them: `input` may be
// among it. A record of the first form that knows this file tells when it was split.
ToTake UnrecordedSplit(const Input& input, const TakenLogs& taken) {
  const auto identity =
      FirstFormIdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
  const auto when = identity ? taken.firstFormWhen(*identity) : std::nullopt;
  if (when) return {.why = ToTake::Why::kNothingNew, .said = NoNewLinesText(*when, -1)};
  return {.why = ToTake::Why::kUnrecorded, .said = UnrecordedText(input.namedAs)};
}

// What stands at `file`: whether a regular file, a plain one, and its extent among `under` (none
// where it is no plain file, or none of them). A pipe is never opened here: its writer would take
// this opening for its reader's.
struct LogStanding {
  bool regular = false;
  bool plain = false;
  const TakenLog* extent = nullptr;
};
LogStanding LookAtLog(const std::string& file, const std::vector<const TakenLog*>& under) {
  struct stat st {};
  if (records::CurrentFileSystem().stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  records::LineReader log;
  log.name(file);
  log.openRead();
  LogStanding standing{.regular = true, .plain = log.source().isPlainRegularFile()};
  if (standing.plain) standing.extent = TakenBeforeOf(log, under);
  log.close();
  return standing;
}

// True when `earlier`, the extent `input` continues, is that of the log at its name: `input` is
// that log, or nothing plain stands at the name to tell otherwise.
bool IsExtentOfLogAtName(const Input& input, const TakenLog* earlier, const TakenLogs& taken) {
  if (input.file == input.namedAs) return true;
  const LogStanding atName = LookAtLog(
      input.namedAs, taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs))));
  return !atName.regular || atName.extent == earlier;
}

}  // namespace

ToTake ToTakeInSplit(const Input& input, records::LineReader& log, ContentHash& hash,
                     const TakenLogs& taken, bool listBefore, bool again, bool rotatedAway) {
  if (again) return Whole(log, hash, ToTake::Why::kAgain, true);
  if (auto former = TakenUnderFormerName(input, log, taken, listBefore)) return *former;
  // Without the date list the date files are gone or not this log's: nothing is taken twice.
  if (!listBefore) return Whole(log, hash, ToTake::Why::kWhole, true);
  const std::vector<const TakenLog*> under =
      taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs)));
  if (under.empty()) return UnrecordedSplit(input, taken);
  ToTake toTake = log.source().isPlainRegularFile() ? ToTakeInPlainFile(input, log, hash, under)
                                                    : ToTakeInStream(input, log, hash, under);
  // A log that continues an extent other than that of the log now at its name is one rotated
  // away, however it is given.
  toTake.rotatedAway = rotatedAway || (toTake.why == ToTake::Why::kGrown &&
                                       !IsExtentOfLogAtName(input, toTake.continues, taken));
  return toTake;
}

std::optional<EarlierSplit> EarlierSplitOf(const Input& input) {
  const std::string dateList = records::DateListName(input.namedAs);
  if (!records::FileExists(dateList)) return std::nullopt;
  const TakenLogs taken(RecordOfSplit(input.namedAs));
  if (!taken.newest(std::string(records::NameWithoutPath(input.namedAs)))) {
    const auto identity =
        FirstFormIdentityOf(input.file, std::string(records::NameWithoutPath(input.file)));
    const auto when = identity ? taken.firstFormWhen(*identity) : std::nullopt;
    if (!when) return EarlierSplit{false, {}, -1, 0, true};
    return EarlierSplit{false, *when, -1, 0};
  }
  records::LineReader log;
  log.name(input.file);
  log.openRead();
  const TakenLog* earlier =
      log.source().isPlainRegularFile()
          ? TakenBeforeOf(log,
                          taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs))))
          : nullptr;
  if (!earlier) {
    log.close();
    return std::nullopt;
  }
  const Relation relation = RelationOf(log, *earlier);
  const int64_t size = relation == Relation::kOther ? 0 : log.source().fileSize();
  log.close();
  if (relation == Relation::kOther) return std::nullopt;
  return EarlierSplit{relation == Relation::kGrown, earlier->when(), earlier->lines,
                      size - earlier->end};
}

bool IsAnotherLogUnderItsName(const Input& input) {
  if (!records::FileExists(records::DateListName(input.namedAs))) return false;
  const TakenLogs taken(RecordOfSplit(input.namedAs));
  const std::vector<const TakenLog*> under =
      taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs)));
  if (under.empty()) return false;
  const LogStanding standing = LookAtLog(input.file, under);
  return standing.plain && !standing.extent;
}

std::string SplitBeforeText(const Input& input, const EarlierSplit& earlier) {
  return std::string(records::NameWithoutPath(input.file)) + ": " +
         (earlier.unrecorded ? UnrecordedText(input.namedAs)
                             : NoNewLinesText(earlier.when, earlier.lines));
}

namespace {

// The files beside `log` that rotation moved a log of its name to: app.csv.1, app.csv-20270103,
// app.csv.1.gz (told by the plain name a compressed one is read as), in the order of their names.
std::vector<std::string> RotatedBeside(const Input& log) {
  const std::string_view name = records::NameWithoutPath(log.namedAs);
  const std::string folder = log.namedAs.substr(0, log.namedAs.size() - name.size());
  std::vector<std::string> rotated;
  std::error_code unreadable;
  for (const auto& entry : std::filesystem::directory_iterator(
           folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder),
           unreadable)) {
    const std::string entryName = entry.path().filename().string();
    const std::string file = folder + entryName;
    if (file == log.file || !entry.is_regular_file(unreadable)) continue;
    // Told by its name first: a compressed one's is read only when it would be one of them.
    std::string_view plain = entryName;
    for (const std::string_view suffix : {".gz", ".zst"}) {
      if (plain.ends_with(suffix)) plain.remove_suffix(suffix.size());
    }
    if (NameBeforeRotation(plain) != name) continue;
    if (plain.size() == entryName.size() ||
        records::NameWithoutPath(records::PlainLogName(file)) == plain)
      rotated.push_back(file);
  }
  std::sort(rotated.begin(), rotated.end());
  return rotated;
}

// True when a line break follows the end of `earlier` in the plain file `log` (within a MiB): a
// line left unfinished at that end alone is nothing to take yet.
bool EndsALineAfter(records::LineReader& log, const TakenLog& earlier) {
  const int64_t after = std::min<int64_t>(log.source().fileSize() - earlier.end, 1 << 20);
  return after > 0 &&
         log.source().bytesAt(earlier.end, size_t(after)).find('\n') != std::string::npos;
}

// True when `file` begins as the log newest taken in under the name: the one rotation moved away
// before the log now under the name began.
bool BeginsAsNewest(const std::string& file, const TakenLog& newest) {
  records::LineReader log;
  log.name(file);
  log.openRead();
  const std::optional<std::string> head = log.source().peekText(records::kIdentityEdge);
  log.close();
  return head && BeginsAs(*head, newest);
}

// True when the plain file `log`, rotated beside the name, is a log a split saw empty at the name
// and that rotation moved away before any split took its lines: written since such a split, with
// lines, and beginning as none of the logs taken in. (A split of a log that is empty again is
// refused as one of no new lines, and records nothing: the newest empty extent tells when.)
bool LivedSinceAnEmptySplit(const std::string& file, records::LineReader& log,
                            const std::vector<const TakenLog*>& under) {
  const auto empty = std::find_if(under.begin(), under.end(),
                                  [](const TakenLog* taken) { return taken->end == 0; });
  if (empty == under.end() || log.source().fileSize() == 0) return false;
  struct stat st {};
  if (records::CurrentFileSystem().stat(file.c_str(), &st) != 0 ||
      int64_t(st.st_mtime) < (*empty)->seconds || !EndsALineAfter(log, **empty))
    return false;
  const std::string head = log.source().bytesAt(0, records::kIdentityEdge);
  return std::none_of(under.begin(), under.end(),
                      [&](const TakenLog* taken) { return BeginsAs(head, *taken); });
}

}  // namespace

bool RotatedOnMeanwhile(const records::FileAccessError& failure, const std::string& file) {
  return failure.code() == records::code::kFileNotFound && !records::FileExists(file);
}

std::optional<std::string> RotatedPredecessorOf(const Input& input) {
  if (!records::FileExists(records::DateListName(input.namedAs))) return std::nullopt;
  const TakenLogs taken(RecordOfSplit(input.namedAs));
  const std::vector<const TakenLog*> under =
      taken.takenUnder(std::string(records::NameWithoutPath(input.namedAs)));
  if (under.empty()) return std::nullopt;
  // The log at the name, and the one given where it is another file, each looked at once.
  const LogStanding atName = LookAtLog(input.namedAs, under);
  const LogStanding given = input.file == input.namedAs ? atName : LookAtLog(input.file, under);
  const TakenLog* const current = atName.extent;
  const bool another = given.plain && !given.extent;
  for (const std::string& file : RotatedBeside(input)) {
    try {
      records::LineReader log;
      log.name(file);
      log.openRead();
      const bool plain = log.source().isPlainRegularFile();
      bool hasNewLines = false;
      if (plain) {
        const TakenLog* earlier = TakenBeforeOf(log, under);
        hasNewLines = earlier
                          ? earlier != current && RelationOf(log, *earlier) == Relation::kGrown &&
                                EndsALineAfter(log, *earlier)
                          : LivedSinceAnEmptySplit(file, log, under);
      }
      log.close();
      if (hasNewLines || (another && !plain && BeginsAsNewest(file, *under.front()))) return file;
    } catch (const records::FileAccessError& failure) {
      if (!RotatedOnMeanwhile(failure, file)) throw;
    }
  }
  return std::nullopt;
}

ToTake ToTakeInKeyIndex(records::LineReader& dateFile, ContentHash& hash, const TakenLogs& madeFrom,
                        const std::string& name, bool listStands) {
  // Only a date file that grew since its ID list is continued; any other is indexed whole. The
  // file is compared where it stands: Key index, bound by the work on each line, does not hash
  // it as it reads.
  const TakenLog* earlier = listStands ? madeFrom.newest(name) : nullptr;
  if (!earlier || RelationOf(dateFile, *earlier) != Relation::kGrown)
    return Whole(dateFile, hash, earlier ? ToTake::Why::kAnother : ToTake::Why::kWhole, false);
  return {.why = ToTake::Why::kGrown,
          .continues = earlier,
          .start = ReadOn(dateFile, hash, earlier, false)};
}

ToTake ToTakeInExtract(records::LineReader& dateFile, ContentHash& hash, const TakenLogs& record,
                       const std::string& name) {
  const TakenLog* earlier = record.newest(name);
  const Relation relation = earlier ? RelationOf(dateFile, *earlier) : Relation::kOther;
  if (relation == Relation::kSame) return {.why = ToTake::Why::kNothingNew, .continues = earlier};
  if (relation == Relation::kGrown) {
    return {.why = ToTake::Why::kGrown,
            .continues = earlier,
            .start = ReadOn(dateFile, hash, earlier, false)};
  }
  // Key files recorded of another content than the file's now are older than it.
  return {.why = earlier && !record.keys().empty() ? ToTake::Why::kAnother : ToTake::Why::kWhole};
}

}  // namespace logsifter::engine
