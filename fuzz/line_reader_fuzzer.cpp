// The line reader on any bytes, at any block size: it gives the lines that a byte-by-byte reading
// of the line contract gives, so every byte is either in a line or one of the bytes that end or
// are dropped from one, and the length of each in UTF-16 units as counted from its bytes. Blocks
// of up to 255 bytes take the lines through the ends listed ahead, 64 bytes a step.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/line_file.h"
#include "records/utf8.h"

namespace {

// The line contract, one byte at a time.
std::vector<std::string> ReadByTheContract(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < bytes.size() && bytes[i] != 0x1A) {
    std::string line;
    while (i < bytes.size()) {
      const char c = bytes[i];
      if (c == '\n' || c == 0x1A) {
        ++i;
        break;
      }
      if (c == '\r') {
        if (i + 1 == bytes.size()) {
          ++i;
          break;
        }
        if (bytes[i + 1] == '\n' || bytes[i + 1] == 0x1A) {
          i += 2;
          break;
        }
        ++i;  // dropped
        continue;
      }
      line += c;
      ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string TemporaryFile() {
  static const std::string name = "/tmp/logsifter-fuzz-" + std::to_string(getpid());
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t blockSize = data[0] == 0 ? records::LineFile::kDefaultBlockSize : data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FILE* file = std::fopen(TemporaryFile().c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);

  records::LineFile reader(blockSize);
  reader.name(TemporaryFile());
  reader.openRead();
  std::vector<std::string> lines;
  while (!reader.atEnd()) {
    lines.emplace_back(reader.readLine());
    if (reader.lineLength() != records::Utf16Length(lines.back())) std::abort();
  }
  if (lines != ReadByTheContract(bytes)) std::abort();
  return 0;
}
