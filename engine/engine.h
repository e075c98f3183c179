#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/texts.h"
#include "records/rules/record_rules.h"

// The commands as functions of their inputs: files and records in, files and events out. Nothing
// here knows a window; the window and the batch program are front ends on these functions.
namespace logsifter::engine {

// Where a record's fields stand, and a count of UTF-16 code units, as the front ends give them.
using records::RecordLayout;
using records::Utf16Units;

inline constexpr int32_t ProgressStep = 100000;
inline constexpr int32_t PreviewLines = 50;

// What a command may hold at once.
struct Budget {
  // The open-file limit, raised by the front end before any command runs.
  size_t openFiles = 1024;
  // The key files' buffers of one read of the input, together.
  size_t batchMemory = size_t(256) << 20;
  // The threads that may read one input at once: the processors the program may run on, shared
  // between the jobs of a call. One reads it on one thread.
  size_t processors = 1;
  // The least bytes of an input a thread takes: a smaller input is read on fewer threads.
  int64_t rangeBytes = int64_t(16) << 20;
};

// For the front ends, once at start: raises the process's open-file limit as far as it may go and
// returns it, for the budget.
size_t RaiseOpenFileLimit();
// The processors this process may run on (its affinity, within its control group's quota): what
// several jobs share.
size_t UsableProcessors();

// Raised at the next line once a stop is requested: the command ends and leaves nothing partial.
class Stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "Stopped"; }
};

// Raised when memory runs out: what the command leaves is as after a stop, nothing partial under a
// final name. "Out of memory while <doing>, N MB held".
class OutOfMemory : public std::runtime_error {
 public:
  explicit OutOfMemory(const std::string& doing);
};
// True for a failure that says memory ran out otherwise than by std::bad_alloc.
bool IsOutOfMemory(const std::system_error& failure);

// Asked for from any thread (or a signal handler); the command sees it at its next line.
class StopRequest {
 public:
  void request() { requested_.store(true, std::memory_order_relaxed); }
  void clear() { requested_.store(false, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }
  void throwIfRequested() const {
    if (requested()) throw Stopped();
  }
  // For waits on input that stalls: they end when this turns true.
  const std::atomic<bool>& flag() const { return requested_; }

 private:
  std::atomic<bool> requested_ = false;
};

// The counters a command shows as it reads.
struct Counts {
  int32_t lines = 0;
  int64_t bytes = 0;
  // The outputs counted so far; none while the command has not counted them yet.
  std::optional<int32_t> outputs;
};

// What a command reports while it works, in the order it happens, on the thread it runs on.
class Events {
 public:
  virtual ~Events() = default;
  // The command reads its input from the first line on, from `startTime`, with these counters.
  virtual void readingStarted(double /*startTime*/, const Counts& /*counts*/) {}
  // A data file was opened for writing: the "Extrating .... " line.
  virtual void outputBegun(const std::string& /*fileName*/) {}
  // Every ProgressStep lines and once when the reading ends.
  virtual void progress(const Counts& /*counts*/) {}
  // Error split, every ProgressStep lines and once when the reading ends: the clean and other
  // lines so far.
  virtual void linesSorted(int32_t /*clean*/, int32_t /*other*/, const Counts& /*counts*/) {}
  // Extract: the list entry at `index` is the one worked now.
  virtual void entryReached(int32_t /*index*/, const std::string& /*entry*/) {}
  // Extract: the entry reached has its key file complete under its name.
  virtual void keyDone(const std::string& /*fileName*/, const Counts& /*counts*/) {}
  // Extract: the entry reached has its file already.
  virtual void keySkipped() {}
  // Extract of a date file that grew: a key file made before got `lines` of its new lines.
  virtual void keyFileAppended(const std::string& /*fileName*/, int32_t /*lines*/) {}
  // A list file stands complete under its name.
  virtual void listSaved(const std::string& /*fileName*/) {}
};

// Everything a command takes besides its input file.
struct Context {
  RecordLayout layout;
  Budget budget;
  std::function<double()> now;
  RegionalSettings settings;
  const StopRequest* stop = nullptr;
  Events* events = nullptr;
};

// A command's input: the file read, and the name its outputs derive from, beside which they are
// written: the file's own name, a compressed log's without its ".gz" or ".zst", unless given.
struct Input {
  Input(std::string fileName);
  Input(const char* fileName) : Input(std::string(fileName)) {}
  Input(std::string fileName, std::string outputsNamedAs)
      : file(std::move(fileName)), namedAs(std::move(outputsNamedAs)) {}
  std::string file;
  std::string namedAs;
};

// Open: the first PreviewLines lines of a file, each given to `show` as it is read, at most
// `longest` bytes of it (the rest costs no memory); past its end a read gives the empty line.
// Returns how many of them the file has.
int32_t Preview(const std::string& input, size_t longest,
                const std::function<void(std::string_view line)>& show);
// The same lines kept, at most PreviewLineBytes of each, as the window shows them.
inline constexpr size_t PreviewLineBytes = 64 * 1024;
std::vector<std::string> Preview(const std::string& input);

// Open in the window reads only regular files (links followed): a FIFO or a device could not be
// read again by the command that follows. Anything else is refused with a message that says so.
void RefuseUnlessRegularFile(const std::string& input);

// A split of this same log into these date files before: when, the lines taken in from it, and
// whether it grew since (and by how many bytes), so that only what is new is split.
struct EarlierSplit {
  bool grown = false;
  std::string when;    // "2026-12-18 00:40:12", local time
  int64_t lines = -1;  // -1: not recorded
  int64_t newBytes = 0;
  // The date list stands without a record of the logs split into it: this one may be among them.
  bool unrecorded = false;
};
// The stage a file has reached, told by its name and the list beside it.
struct Stage {
  enum Kind { kRawLog, kRawLogWithDateList, kDateFile, kDateFileWithIdList } kind;
  std::string listFile;  // the list that belongs to a file of this kind
  bool listExists;
  bool sortDate;
  bool sortId;
  bool extract;
  // A raw log split before that grew since: Sort / Date splits only what is new.
  std::optional<EarlierSplit> grown;
  // A date file whose content grew or changed since its ID list was made: Sort / ID is offered.
  bool listOlder = false;
  // A raw log that is none of those taken in under its name: Sort / Date is offered.
  bool anotherLog = false;
  // The file rotation moved the log before it to, with lines not yet split: Sort / Date takes
  // them first. Empty where there is none.
  std::string predecessor{};
};
Stage DetectStage(const Input& input);

// The file that an entry of the list `listFile` names: for a date list, the date file beside it;
// for an ID list, the key file of the key. An entry unfit for a name is refused (code 123); a
// list of neither kind names no file (code 2).
std::string FileNamedByEntry(const std::string& listFile, const std::string& entry);
// True for an entry of a date list that names a date file (not the Null file): the next stage.
bool NamesDateFile(const std::string& listFile, const std::string& entry);

// A list file's header and its entries as the list box shows them: the lines of more than one
// character.
struct ListContents {
  int32_t header = 0;
  std::vector<std::string> entries;
};
ListContents LoadList(const std::string& fileName);

// Undoes what a split that ended before its time left in the date files: of `file` itself, or of
// the log a date file was split from. Every command that reads or writes a split's outputs does it
// first, under the split's lock; a split at work is left alone.
void UndoInterruptedSplit(const Input& file);

// A file a command wrote, and the lines it holds from this run.
struct FileWritten {
  std::string name;
  int32_t lines = 0;
  bool appended = false;  // lines appended to a file made before
};

// The split of `input` before, if any; none for a pipe or a compressed log, which are told only by
// reading them. A question to ask before the split, which tells again under its lock.
std::optional<EarlierSplit> EarlierSplitOf(const Input& input);
// True for a plain log whose date list stands but which is none of the logs taken in under its
// name (a rotation began a new one): Sort / Date splits it whole, adding to the date files.
bool IsAnotherLogUnderItsName(const Input& input);
// "app.csv: no new lines since its split on WHEN (N lines)".
std::string SplitBeforeText(const Input& input, const EarlierSplit& earlier);

// Raised by a split not asked to split `input` again when it finds, under its lock, that the log
// has no new lines since its split into these date files: nothing is written. The text says when
// it was split: "no new lines since its split on WHEN (N lines)".
class AlreadySplit : public std::runtime_error {
 public:
  explicit AlreadySplit(const std::string& text);
};

struct SplitResult {
  std::string dateList;
  int32_t lines = 0;
  int32_t listEntries = 0;
  // The date files in the order of their first run, the Null file first.
  std::vector<FileWritten> files;
  // A log that grew since its split: only what was new was split.
  struct Continued {
    std::string since;  // when the split before was
    int64_t newBytes = 0;
  };
  std::optional<Continued> continued;
  // The log that rotation moved away from the name, whose tail was taken first: what it gained
  // since its split, a last line it was left with unfinished kept out of the date files.
  struct Predecessor {
    std::string file;
    int32_t lines = 0;
    bool unfinishedLineLeftOut = false;
  };
  std::optional<Predecessor> predecessor;
};
// Splits `input` by date; one split into these date files before is split `again` only when
// asked, and refused with AlreadySplit otherwise. A log that is none of those taken in under its
// name, beside the file that rotation moved the one before to (app.csv.1, app.csv-DATE, their
// .gz), takes that file's tail first.
SplitResult SplitByDate(const Input& input, const Context& context, bool again = false);

struct KeyIndexResult {
  std::string idList;
  int32_t lines = 0;
  int32_t keys = 0;
};
KeyIndexResult KeyIndex(const Input& input, const Context& context);

// The number of list entries walked. Key files made before of a date file that grew since get its
// new lines first; those of a date file that changed otherwise are made anew only when asked
// `again`, and stand as they are else.
int32_t ExtractByKey(const Input& input, const std::vector<std::string>& keys,
                     const Context& context, bool again = false);
// The key files made of `dateFile` before it changed otherwise than by growing.
int32_t OlderKeyFiles(const Input& dateFile);

struct ErrorSplitResult {
  int32_t lines = 0;
  int64_t bytes = 0;
  int32_t clean = 0;
  int32_t other = 0;
};
ErrorSplitResult ErrorSplit(const Input& input, const Context& context);

// Counters that wrap as 32-bit values do, without undefined behaviour.
inline void AddOne(int32_t& counter) {
  counter = int32_t(uint32_t(counter) + 1u);
}

}  // namespace logsifter::engine
