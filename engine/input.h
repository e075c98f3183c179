#pragma once

#include <new>
#include <string>

#include "engine/engine.h"
#include "records/names/output_names.h"
#include "records/reading/line_reader.h"
#include "records/rules/record_rules.h"
#include "records/system/file_access_error.h"

namespace logsifter::engine {

// Opens a command's input for reading, shared with other readers; a wait on an input that stalls
// ends on a stop.
inline void OpenInput(records::LineReader& file, const Input& input, const Context& context) {
  file.name(input.file);
  file.openRead();
  file.stopWaitingWhen(&context.stop->flag());
}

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

// The bytes a line counts for in the progress: a plain line counts its UTF-16 units and its
// break, as the stored counter has always measured it against the file's size (the two agree for
// ASCII); a compressed input, the compressed bytes read since the line before, so that the
// progress runs on the file.
inline int64_t CountedBytes(records::LineReader& file) {
  if (file.compressed()) return file.takeCompressedProgress();
  return file.lastLineLength().value + 2;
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
