#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "records/lists/text_index.h"
#include "records/writing/line_writer.h"

namespace logsifter::records {

// Writes a list file whole: the lines `write` gives its writer, each ended by `lineEnd`. The file
// stands under its name complete and on the disk, or not at all. A file that cannot be created
// fails with "Cannot create file "<full path>". <system's text>".
void WriteListFile(const std::string& fileName, std::string_view lineEnd,
                   const std::function<void(LineWriter& list)>& write);

// Saves a list: the header line, then the texts numbered `listed`, in that order, each ended by
// CR LF.
void SaveList(const std::string& fileName, int32_t header, const TextIndex& texts,
              std::span<const uint32_t> listed);

}  // namespace logsifter::records
