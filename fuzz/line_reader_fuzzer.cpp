// The line reader on any bytes, at any block size: it gives the lines that a byte-by-byte reading
// of the line contract gives, so every byte is either in a line or one of the bytes that end or
// are dropped from one, and the length of each in UTF-16 units as counted from its bytes. Blocks
// of up to 255 bytes take the lines through the ends listed ahead, 64 bytes a step, and their
// lengths from the units counted beside those ends, 32 bytes a step. Each line is
// also copied to one of two outputs, chosen by its first byte, which must then hold their lines
// each followed by CR LF.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/bytes/utf8.h"
#include "records/reading/decompression.h"
#include "records/reading/line_reader.h"
#include "records/rules/record_rules.h"
#include "records/system/file_access_error.h"
#include "tests/test_files.h"

namespace records = logsifter::records;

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

std::string TemporaryFile(const char* role) {
  return "/tmp/logsifter-fuzz-" + std::to_string(getpid()) + "-" + role;
}

// Reads `bytes` as the commands do: its lines against the line contract, each copied to one of two
// outputs. Bytes that begin as a compressed file are read as the text they hold: there the
// contract is checked on each line's length and the outputs, and corrupt data is the failure the
// reader is meant to give.
void ReadAndCheck(const std::string& bytes, size_t blockSize) {
  testing_files::WriteBytes(TemporaryFile("in"), bytes);
  records::LineReader reader(blockSize);
  reader.name(TemporaryFile("in"));
  reader.openRead();
  records::LineWriter outputs[2] = {records::LineWriter(16), records::LineWriter(16)};
  std::string expected[2];
  for (int i = 0; i < 2; ++i) {
    outputs[i].name(TemporaryFile(i == 0 ? "even" : "odd"));
    outputs[i].create();
  }
  std::vector<std::string> lines;
  int64_t counted = 0;
  const bool compressed = records::BeginsCompressedText(bytes);
  while (!reader.atEnd()) {
    lines.emplace_back(reader.readLine());
    if (reader.lastLineLength() != records::Utf16Length(lines.back())) std::abort();
    reader.countLastLine();
    counted += records::Utf16Length(lines.back()).value + 2;
    // Asked now and then, as the progress asks; a compressed file counts its compressed bytes.
    if (!compressed && lines.size() % 3 == 0 && reader.countedBytes() != counted) std::abort();
    const int output = lines.back().empty() ? 0 : lines.back()[0] & 1;
    reader.copyLineTo(outputs[output]);
    expected[output] += lines.back() + "\r\n";
  }
  if (!compressed && reader.countedBytes() != counted) std::abort();
  reader.close();
  if (!compressed && lines != ReadByTheContract(bytes)) std::abort();
  for (int i = 0; i < 2; ++i) {
    outputs[i].close();
    if (testing_files::ReadBytes(outputs[i].fileName()) != expected[i]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t blockSize = data[0] == 0 ? records::LineReader::kDefaultBlockSize : data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    ReadAndCheck(bytes, blockSize);
  } catch (const records::FileAccessError& failure) {
    if (!records::BeginsCompressedText(bytes) || failure.code() != records::code::kInvalidData)
      std::abort();
  }
  for (const char* role : {"in", "even", "odd"}) unlink(TemporaryFile(role).c_str());
  return 0;
}
