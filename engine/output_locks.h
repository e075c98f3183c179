#pragma once

#include <string>

#include "engine/engine.h"
#include "records/names/paths.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"

// The locks under which the commands write: one a command's outputs, taken before anything is
// checked, undone or made.
namespace logsifter::engine {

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
