// A sorted list built from any texts, as Split by date builds one, and the list of a key index:
// each saved list must be what the plain rule gives.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "records/lists/key_list.h"
#include "records/lists/work_list.h"
#include "tests/plain_list_rule.h"
#include "tests/test_files.h"

namespace records = logsifter::records;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const records::ListCollation collation("en_US");
  static const std::string listName =
      (std::filesystem::temp_directory_path() / ("work_list_" + std::to_string(getpid()))).string();

  const std::vector<std::string> texts =
      TextsOf(std::string(reinterpret_cast<const char*>(data), size));
  records::WorkList list(collation);
  for (const std::string& text : texts) list.add(text);
  const testing_files::PlainList expected = testing_files::PlainListOf(collation, texts);

  list.save(listName, 0);
  const std::string saved = testing_files::ReadBytes(listName);
  if (saved != expected.saved || list.count() != expected.count) std::abort();

  // The key index's list, collated at the end, holds the same.
  records::KeyList keys(collation);
  for (const std::string& text : texts) keys.add(text);
  if (keys.collate() != expected.count) std::abort();
  keys.save(listName, 0);
  if (testing_files::ReadBytes(listName) != expected.saved) std::abort();
  std::filesystem::remove(listName);
  return 0;
}
