/*
 * Opens inputs and hands out their lines one at a time. A ReadDriver keeps its source open for the
 * read loop, while the two free functions open, read and close within one call.
 */
#include "engine/read_driver.h"

#include <sys/stat.h>

#include "records/reading/decompression.h"
#include "records/system/file_access_error.h"

namespace logsifter::engine {

Input::Input(std::string fileName) : file(fileName), namedAs(records::PlainLogName(fileName)) {}

ReadDriver::ReadDriver(const Input& input, const Context& context) : context_(context) {
  source_.name(input.file);
  source_.openRead();
  source_.stopWaitingWhen(&context.stop->flag());
}

void ReadDriver::skipHeader() {
  source_.readLine();
}

void ReadFirstLines(const std::string& file, int32_t count, size_t longest,
                    const std::function<void(std::string_view line)>& show) {
  records::LineReader source;
  source.name(file);
  source.openRead();
  source.keepAtMost(longest);
  // Nothing here tests for the end: a count of 5 on a 3-line file still calls show five times.
  for (int32_t shown = 0; shown < count; ++shown) show(source.readLine().substr(0, longest));
  source.close();
}

void ReadListFile(const std::string& file,
                  const std::function<void(std::string_view header)>& header,
                  const std::function<void(std::string_view line)>& line) {
  records::LineReader list;
  list.name(file);
  list.openRead();
  if (!S_ISREG(list.fileMode())) {
    throw records::FileAccessError::Detailed(
        records::code::kAccessDenied, records::RefusalText(file, list.fileMode(), 1, "read"));
  }
  std::string_view first = list.readLine();
  // The mark is three bytes, cut before the header callback sees the line.
  if (first.starts_with("\xEF\xBB\xBF")) first.remove_prefix(3);
  header(first);
  while (!list.atEnd()) line(list.readLine());
  list.close();
}

}  // namespace logsifter::engine
