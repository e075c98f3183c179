#pragma once

#include <algorithm>
#include <new>
#include <string>

#include "engine/engine.h"
#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/rules/record_rules.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"

namespace logsifter::engine {

// Runs a command; memory that runs out is reported as what the command was doing.
template <typename Command>
auto WithinMemory(const char* doing, Command command) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(doing);
  } catch (const std::system_error& failure) {
    if (IsOutOfMemory(failure)) throw OutOfMemory(doing);
    throw;
  }
}

// Outputs a run keeps open at once (an OutputSet's capacity): enough for logs whose dates
// interleave, well inside the open-file limit.
inline size_t OpenOutputCapacity(const Budget& budget) {
  return std::clamp<size_t>(budget.openFiles / 4, 1, 64);
}

// A record date or key that would make an unfit name is refused (code 123), the refusal saying
// what the value is (`what()`, "the record date at line 12", asked only then) and what it holds.
template <typename What>
void RefuseIfUnfitForName(std::string_view value, const What& what) {
  if (records::UnfitForName(value)) {
    throw records::FileAccessError::Detailed(records::code::kNameRefused,
                                             records::UnfitNameReason(value, what()));
  }
}

// What a run holds while it writes: its output folder, opened once, and the one lock under which
// everything it writes is checked, undone and made; a second run on the same outputs fails with
// code 32, naming what holds them.
class HeldOutputs {
 public:
  HeldOutputs(const std::string& output, std::string heldFor, bool shared = false)
      : folder_(records::FolderOf(output)), lock_(output, std::move(heldFor), shared) {}

 private:
  records::OutputFolder folder_;
  records::OutputLock lock_;
};
// A split's: its Null file, date files, date list, the record of the logs taken in, its journal.
// Shared: held by Extracts of its date files, which only need them to stay as they are.
HeldOutputs LockSplitOutputs(const Input& log, bool shared = false);
// Key index's and Extract's: a date file's ID list and key files.
HeldOutputs LockKeyOutputs(const Input& dateFile);
// Error split's: the New and Err files.
HeldOutputs LockErrorSplitOutputs(const Input& input);

// The split of a date file's log, held shared while the date file must stay as it is, once an
// interrupted split of it is undone: a split at work fails this with code 32, and no split starts
// while it is held; several Extracts of the log's date files hold it at once.
class HeldSplitOfDateFile {
 public:
  explicit HeldSplitOfDateFile(const Input& dateFile);

 private:
  HeldOutputs held_;
};

}  // namespace logsifter::engine
