#include "engine/engine.h"
#include "records/files/line_reader.h"

namespace logsifter::engine {

std::vector<std::string> Preview(const std::string& input) {
  records::LineReader source;
  source.name(input);
  source.openRead();
  std::vector<std::string> lines;
  // Fifty lines whatever the file holds: past its end a read gives the empty line.
  while (lines.size() < size_t(PreviewLines)) lines.emplace_back(source.readLine());
  source.close();
  return lines;
}

}  // namespace logsifter::engine
