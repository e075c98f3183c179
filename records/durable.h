#pragma once

#include <string>

namespace records {

// A file that stands under its name must be complete even after a power cut: its data reaches the
// disk before it is renamed into place, and the folder's names after.

// Writes out to the disk everything written to the file system that holds `path`: one call for a
// whole batch of files, instead of one per file.
void SyncFileSystemOf(const std::string& path);

// Writes out to the disk the names in the folder that holds `path`.
void SyncFolderOf(const std::string& path);

// The name under which `path` is written until it is complete, in the same folder.
std::string TemporaryNameOf(const std::string& path);

// The folder that holds `path`: "." for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace records
