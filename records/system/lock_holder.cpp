#include "records/system/lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "records/names/paths.h"
#include "records/system/file_system.h"

namespace logsifter::records {

std::string LockHolderOf(int fd) {
  struct stat st {};
  if (CurrentFileSystem().fstat(fd, &st) != 0) return {};
  // The system lists every lock as "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF".
  char device[64];
  std::snprintf(device, sizeof device, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  long pid = 0;
  while (pid == 0 && std::getline(locks, line)) {
    if (line.find(device) == std::string::npos || line.find("->") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string number, kind, advisory, mode;
    fields >> number >> kind >> advisory >> mode >> pid;
  }
  if (pid <= 0) return {};
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string command, word;
  while (std::getline(cmdline, word, '\0')) {
    command += command.empty() ? std::string(NameWithoutPath(word)) : " " + word;
    // Only the program and its first words: enough to tell the run, never a long list of logs.
    if (command.size() > 160) break;
  }
  return "process " + std::to_string(pid) + (command.empty() ? "" : ": " + command);
}

}  // namespace logsifter::records
