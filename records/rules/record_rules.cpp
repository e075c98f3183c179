#include "records/rules/record_rules.h"

namespace logsifter::records {

std::string_view RecordKey(std::string_view line, const RecordLayout& layout,
                           std::string& scratch) {
  return Utf16Substring(line, layout.keyStart, layout.keyLength, scratch);
}

std::string_view RecordDate(std::string_view line, const RecordLayout& layout,
                            std::string& scratch) {
  return Utf16Substring(line, layout.dateStart, layout.dateLength, scratch);
}

bool IsCleanRecord(std::string_view line) {
  return line.starts_with(CleanMark);
}

}  // namespace logsifter::records
