#pragma once

#include <string>
#include <string_view>

// The parts of a file's name.
namespace logsifter::records {

// The part of a name after its last '/': the whole name when it holds none, the empty text when it
// ends with '/'.
std::string_view NameWithoutPath(std::string_view fileName);

// The folder that holds `path`: "." for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace logsifter::records
