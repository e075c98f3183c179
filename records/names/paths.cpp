/*
 * Splits a path at its last '/' by text alone, without asking the file system.
 */
#include "records/names/paths.h"

namespace logsifter::records {

std::string_view NameWithoutPath(std::string_view fileName) {
  const auto slash = fileName.rfind('/');
  return slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the slash is at 0 and substr would give an empty name, so the root is named outright.
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace logsifter::records
