// The loader of kept line indexes on any bytes. The bytes stand after the identity of the file
// the index is for (a plain log, or the same log gzipped, as the first byte says), and half the
// inputs carry a right checksum, so that the fuzzer reaches the fields behind them: an index is
// taken or passed over, and one taken gives lines of the file and extends to its end, whatever its
// fields; a compressed file read from a point of no block fails as corrupt data, nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/files.h"
#include "engine/line_index.h"
#include "records/bytes/content_hash.h"
#include "tests/test_files.h"

namespace {

namespace engine = logsifter::engine;
namespace records = logsifter::records;

constexpr std::string_view kMagic = "logsifter line index 2\n";

void PutWord(std::string& out, uint64_t word) {
  for (int i = 0; i < 8; ++i) out += char((word >> (8 * i)) & 0xFF);
}

const std::string& LogFile(bool compressed) {
  static const std::string folder = [] {
    const std::string made = "/tmp/logsifter-fuzz-index-" + std::to_string(getpid());
    std::filesystem::create_directories(made);
    std::string text;
    for (int n = 1; n <= 9000; ++n) text += "line " + std::to_string(n) + (n % 3 ? "\n" : "\r\n");
    testing_files::WriteBytes(made + "/log.csv", text + "last");
    if (std::system(("gzip -c " + made + "/log.csv > " + made + "/log.csv.gz").c_str()) != 0)
      std::abort();
    return made;
  }();
  static const std::string plain = folder + "/log.csv";
  static const std::string gzipped = folder + "/log.csv.gz";
  return compressed ? gzipped : plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& file = LogFile(data[0] & 2);
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) std::abort();
  std::string kept(kMagic);
  PutWord(kept, uint64_t(st.st_dev));
  PutWord(kept, uint64_t(st.st_ino));
  PutWord(kept,
          records::ContentHashOf(testing_files::ReadBytes(file).substr(0, records::kIdentityEdge)));
  kept.append(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) PutWord(kept, records::ContentHashOf(kept));

  engine::LineIndex index(file, 4096);
  if (!index.takeKept(kept)) return 0;
  const int64_t lines = index.lines();
  if (lines < 0) std::abort();
  try {
    // Whatever steps it holds, lines come from the file; a find ends.
    for (const int64_t from : {int64_t(1), lines / 2 + 1, lines, lines + 1})
      for (const engine::ShownLine& line : index.read(from, 3))
        if (line.text.size() > engine::ShownLineBytes) std::abort();
    engine::StopRequest stop;
    index.find({"line 8", false}, lines, false, stop.flag());
    // Extended from what it holds, it reaches the file's end.
    index.extend(stop.flag());
    if (!index.complete()) std::abort();
  } catch (const engine::FileAccessError& failure) {
    // A point of a compressed file that is no deflate block's reads as corrupt data.
    if (failure.code() == engine::code::kInvalidData) return 0;
    std::fprintf(stderr, "%s: %s\n", failure.what(), failure.detail().c_str());
    std::abort();
  }
  return 0;
}
