// The record rules and the names derived from them on any text: no name that the folder rule lets
// through leaves the folder of the file it is derived from.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "records/bytes/utf8.h"
#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/rules/record_rules.h"
#include "records/writing/durable.h"

namespace records = logsifter::records;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t split = bytes.find('\n');
  const std::string fullName = "/logs/" + bytes.substr(0, split);
  const std::string line = split == std::string::npos ? bytes : bytes.substr(split + 1);

  std::string scratch;
  const std::string key(records::RecordKey(line, {}, scratch));
  const std::string date(records::RecordDate(line, {}, scratch));
  if (records::Utf16Length(key) > records::RecordLayout().keyLength) std::abort();
  if (records::Utf16Length(date) > records::RecordLayout().dateLength) std::abort();
  if (records::IsCleanRecord(line) != (!line.empty() && line[0] == 'M')) std::abort();

  // A name part that is not refused holds no NUL or control character, so it is never cut.
  for (const std::string_view part : {date, key}) {
    if (!records::UnfitForName(part) &&
        part.find_first_of(std::string_view("\0\x1b\n", 3)) != std::string_view::npos) {
      std::abort();
    }
  }
  const std::string folder = records::FolderOf(fullName);
  if (!records::UnfitForName(date) &&
      records::FolderOf(records::DateFileName(fullName, date)) != folder) {
    std::abort();
  }
  const std::string prefix = records::KeyFilePrefix(fullName);
  if (records::IsDateFileName(fullName) != !prefix.empty()) std::abort();
  if (!prefix.empty() && !records::UnfitForName(key) &&
      records::FolderOf(records::KeyFileName(prefix, key)) != folder) {
    std::abort();
  }
  return 0;
}
