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

}  // namespace logsifter::engine
