/*
 * Judges a line by its first byte alone, so an empty line is not clean.
 */
#include "records/rules/record_rules.h"

namespace logsifter::records {

bool IsCleanRecord(std::string_view line) {
  return line.starts_with(CleanMark);
}

}  // namespace logsifter::records
