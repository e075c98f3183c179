#pragma once

// What the front ends know of files: the failure every file access raises, the names of a log's
// outputs, and the facts of a file they show. The window and the batch program learn them here,
// never from the file layer itself.

#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/system/file_access_error.h"
#include "records/system/opened_file.h"

namespace logsifter::engine {

using records::AbsentIndexMessage;
using records::FileAccessError;
namespace code = records::code;
using records::FileAccessMessage;
using records::SystemErrorText;

using records::EntrySize;
using records::FileExists;
using records::FolderOf;
using records::NameWithoutPath;

using records::ErrFileName;
using records::KeyFilePrefix;
using records::NewFileName;
using records::NullFileName;

}  // namespace logsifter::engine
