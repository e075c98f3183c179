// The list loader on any bytes: the header converts or fails with its message, every entry shown
// has more than one character, and nothing else happens.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "main/form.h"
#include "records/bytes/utf8.h"
#include "records/lists/list_header.h"
#include "toolkit/headless/headless.h"

namespace records = logsifter::records;
namespace toolkit = logsifter::toolkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string firstLine = bytes.substr(0, bytes.find_first_of("\r\n\x1A"));
  int32_t value = 0;
  if (records::ParseListHeader(firstLine, value)) {
    int32_t again = 0;
    if (!records::ParseListHeader(std::to_string(value), again) || again != value) std::abort();
  }

  static const std::string folder = "/tmp/logsifter-fuzz-list-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const std::string log = folder + "/app.csv";
  FILE* file = std::fopen((log + "_ClassDate.csv").c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  std::fclose(std::fopen(log.c_str(), "wb"));

  toolkit::headless::Controls c;
  logsifter::RunState state;
  logsifter::TForm1 form(c.view(), state,
                         {[] { return 0.0; }, [] { return logsifter::RegionalSettings(); }, {}});
  c.OpenDialog1.choose(log);
  form.handle(toolkit::Event::btnOpenClick);
  if (c.boxes.errors.size() > 1) std::abort();
  // The message quotes the header, and like any message it ends at a NUL character.
  if (!c.boxes.errors.empty() && !c.boxes.errors[0].starts_with("'")) std::abort();
  const std::string headerBytes = bytes.substr(0, bytes.find_first_of("\n\x1A"));
  if (!c.boxes.errors.empty() && headerBytes.find('\0') == std::string::npos &&
      !c.boxes.errors[0].ends_with("is not a valid integer value.")) {
    std::abort();
  }
  for (const std::string& entry : c.lbExtFiles.entries) {
    if (records::Utf16Length(entry).value < 2) std::abort();
  }
  std::filesystem::remove_all(folder);
  return 0;
}
