// A sorted list built from any texts, as a key index builds one from the keys of a log: the saved
// list must be what the plain rule gives. Keep a text unless an earlier kept one compares equal,
// then order the kept ones by the comparison.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/list_file.h"

namespace {

std::vector<std::string> TextsOf(const std::string& bytes) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (start <= bytes.size() && texts.size() < 64) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    // A list entry is one line: its own breaks would split it when read back.
    std::string text = bytes.substr(start, end - start);
    std::replace(text.begin(), text.end(), '\r', '.');
    std::replace(text.begin(), text.end(), '\x1A', '.');
    texts.push_back(text);
    start = end + 1;
  }
  return texts;
}

std::string ReadWhole(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const records::ListCollation collation("en_US");
  static const std::string listName =
      (std::filesystem::temp_directory_path() / ("work_list_" + std::to_string(getpid()))).string();

  std::vector<std::string> kept;
  records::WorkList list(collation);
  for (const std::string& text : TextsOf(std::string(reinterpret_cast<const char*>(data), size))) {
    list.add(text);
    if (std::none_of(kept.begin(), kept.end(),
                     [&](const std::string& k) { return collation.compare(k, text) == 0; })) {
      kept.push_back(text);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const std::string& a, const std::string& b) {
    return collation.compare(a, b) < 0;
  });
  std::string expected = "0\r\n";
  for (const std::string& text : kept) expected += text + "\r\n";

  list.save(listName, 0);
  const std::string saved = ReadWhole(listName);
  std::filesystem::remove(listName);
  if (saved != expected || list.count() != int(kept.size())) std::abort();
  return 0;
}
