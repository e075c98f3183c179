// The loader of kept line indexes on any bytes. The bytes stand after the identity of the file
// the index is for, and half the inputs carry a right checksum, so that the fuzzer reaches the
// fields behind them: an index is taken or passed over, and one taken gives lines of the file
// and extends to its end without a failure, whatever its fields.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/line_index.h"
#include "records/bytes/content_hash.h"
#include "tests/test_files.h"

namespace {

namespace engine = logsifter::engine;
namespace records = logsifter::records;

constexpr std::string_view kMagic = "logsifter line index 1\n";

void PutWord(std::string& out, uint64_t word) {
  for (int i = 0; i < 8; ++i) out += char((word >> (8 * i)) & 0xFF);
}

const std::string& LogFile() {
  static const std::string file = [] {
    const std::string folder = "/tmp/logsifter-fuzz-index-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::string text;
    for (int n = 1; n <= 9000; ++n) text += "line " + std::to_string(n) + (n % 3 ? "\n" : "\r\n");
    testing_files::WriteBytes(folder + "/log.csv", text + "last");
    return folder + "/log.csv";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& file = LogFile();
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) std::abort();
  std::string kept(kMagic);
  PutWord(kept, uint64_t(st.st_dev));
  PutWord(kept, uint64_t(st.st_ino));
  PutWord(kept,
          records::ContentHashOf(testing_files::ReadBytes(file).substr(0, records::kIdentityEdge)));
  kept.append(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) PutWord(kept, records::ContentHashOf(kept));

  engine::LineIndex index(file);
  if (index.takeKept(kept)) {
    const int64_t lines = index.lines();
    if (lines < 0) std::abort();
    // Whatever steps it holds, lines come from the file; a find ends.
    for (const int64_t from : {int64_t(1), lines / 2 + 1, lines, lines + 1})
      for (const engine::ShownLine& line : index.read(from, 3))
        if (line.text.size() > engine::ShownLineBytes) std::abort();
    engine::StopRequest stop;
    index.find({"line 8", false}, lines, false, stop.flag());
    // Extended from what it holds, it reaches the file's end.
    index.extend(stop.flag());
    if (!index.complete()) std::abort();
  }
  return 0;
}
