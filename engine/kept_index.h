#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/index_steps.h"

namespace logsifter::engine {

// The line index of a file kept for the next run, in the user's own folder of kept indexes
// ($XDG_CACHE_HOME/logsifter, else $HOME/.cache/logsifter; with neither, none is kept), under a
// name made of the file's device and inode. What stands in the folder is read back as untrusted
// bytes: a kept index is taken only when it is whole, of this file and well-formed.

// Where the index of `file` is kept; empty when the folder is not the user's or the file is gone.
std::string KeptIndexFileOf(const std::string& file);
// The bytes kept for `file`: none where nothing fit is there (missing, too large, no regular
// file, a link).
std::string KeptIndexBytesOf(const std::string& file);
// The steps that kept bytes hold, when they are whole and of the file `identity` tells.
std::optional<IndexSteps> StepsOfKept(std::string_view kept, const FileIdentity& identity);
// The bytes that keep `steps` of the file `identity` tells.
std::string KeptBytesOfSteps(const IndexSteps& steps, const FileIdentity& identity);
// Keeps `bytes` as the index of `file`: made under a name of its own and put in place whole, so
// that a reader never sees half an index and nothing standing at the name is written through. A
// failure to keep it is no failure of anything: the next run indexes again.
void KeepIndexBytes(const std::string& file, const std::string& bytes);

}  // namespace logsifter::engine
