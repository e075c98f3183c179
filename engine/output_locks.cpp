/*
 * Makes the locks that keep two runs off the same outputs. One name derived from the input stands
 * for a command's whole set, and the lock lasts as long as the returned HeldOutputs.
 */
#include "engine/output_locks.h"

#include "records/names/output_names.h"
#include "records/names/paths.h"

namespace logsifter::engine {

HeldOutputs LockSplitOutputs(const Input& log, bool shared) {
  const std::string dateList = records::DateListName(log.namedAs);
  return HeldOutputs(dateList,
                     std::string(records::NameWithoutPath(dateList)) +
                         " is being written by another split of " +
                         std::string(records::NameWithoutPath(log.namedAs)),
                     shared);
}

// Locks the date file's own name, though the message names the files made from it. Not shared, so
// Key index and Extract of one date file exclude each other.
HeldOutputs LockKeyOutputs(const Input& dateFile) {
  const std::string_view name = records::NameWithoutPath(dateFile.namedAs);
  return HeldOutputs(dateFile.namedAs,
                     std::string(records::NameWithoutPath(records::IdListName(dateFile.namedAs))) +
                         " and the key files of " + std::string(name) +
                         " are being written by another Key index or Extract of it");
}

HeldOutputs LockErrorSplitOutputs(const Input& input) {
  // The New file's name stands for the Err file too.
  const std::string newFile = records::NewFileName(input.namedAs);
  return HeldOutputs(
      newFile, std::string(records::NameWithoutPath(newFile)) + " and " +
                   std::string(records::NameWithoutPath(records::ErrFileName(input.namedAs))) +
                   " are being written by another Error split of " +
                   std::string(records::NameWithoutPath(input.namedAs)));
}

}  // namespace logsifter::engine
