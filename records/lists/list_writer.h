#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/lists/text_index.h"

namespace logsifter::records {

// Writes `text` as the whole content of `fileName`. A file that cannot be created fails with
// "Cannot create file "<full path>". <system's text>".
void WriteListFile(const std::string& fileName, std::string_view text);

// Saves a list: the header line, then the texts numbered `listed`, in that order, each ended by
// CR LF.
void SaveList(const std::string& fileName, int32_t header, const TextIndex& texts,
              std::span<const uint32_t> listed);

}  // namespace logsifter::records
