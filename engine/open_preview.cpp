/*
 * Shows the first lines of an input, through a callback or as a list, and refuses a name that
 * stands for no regular file. These are separate calls: neither Preview makes that check itself.
 */
#include <sys/stat.h>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/read_driver.h"
#include "records/names/paths.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"
#include "records/writing/durable.h"

namespace logsifter::engine {

// `show` is called PreviewLines times even past the file's end; the count returned takes in only
// lines begun before it.
int32_t Preview(const std::string& input, size_t longest,
                const std::function<void(std::string_view line)>& show) {
  return WithinMemory("reading the first lines",
                      [&] { return ReadFirstLines(input, PreviewLines, longest, show); });
}

std::vector<std::string> Preview(const std::string& input) {
  std::vector<std::string> lines;
  Preview(input, PreviewLineBytes, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

void RefuseUnlessRegularFile(const std::string& input) {
  struct stat st {};
  // A failed stat passes, so a missing file is not refused here.
  if (records::CurrentFileSystem().stat(input.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  throw records::FileAccessError(
      records::code::kAccessDenied,
      "\"" + std::string(records::NameWithoutPath(input)) + "\" is " +
          records::FileKindText(st.st_mode) +
          ", not a file: Open reads files only, which the commands can read again");
}

}  // namespace logsifter::engine
