// The journal of an interrupted split on any bytes: it is refused whole or undone, and either way
// nothing outside the log's folder, nor the log, nor any file but this log's date files and date
// list changes; the date list is kept or removed, never written.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "records/names/output_names.h"
#include "records/rules/record_rules.h"
#include "records/system/file_access_error.h"
#include "records/writing/durable.h"
#include "tests/test_files.h"

namespace records = logsifter::records;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = "/tmp/logsifter-fuzz-journal-" + std::to_string(getpid());
  fs::remove_all(root);
  const fs::path folder = root / "logs";
  fs::create_directories(folder);
  fs::create_directories(root / "outside");
  const std::string log = (folder / "app.csv").string();
  const std::string others[] = {(root / "outside" / "victim.txt").string(),
                                (folder / "other.csv").string(), log};
  const std::string dateList = records::DateListName(log);
  for (const std::string& file : others) testing_files::WriteBytes(file, "kept\r\n\x1A");
  testing_files::WriteBytes(dateList, "kept\r\n\x1A");
  testing_files::WriteBytes(records::DateFileName(log, "2020-08-12"), "date file\r\n");
  testing_files::WriteBytes(records::JournalNameOf(records::DateListName(log)),
                            std::string(reinterpret_cast<const char*>(data), size));
  try {
    logsifter::engine::UndoInterruptedSplit(log);
  } catch (const records::FileAccessError&) {
    // Refused: what it names is left as it was.
  }
  for (const std::string& file : others) {
    if (testing_files::ReadBytes(file) != "kept\r\n\x1A") std::abort();
  }
  if (fs::exists(dateList) && testing_files::ReadBytes(dateList) != "kept\r\n\x1A") std::abort();
  fs::remove_all(root);
  return 0;
}
