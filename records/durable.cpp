/*
 * Syncs by path: the path's folder is opened, and its descriptor serves either to flush the whole
 * file system or just the folder, with failures thrown as FileAccessError.
 */
#include "records/durable.h"

#include <fcntl.h>

#include <cerrno>

#include "records/file_access_error.h"
#include "records/file_system.h"

namespace records {

namespace {

// `sync` must return 0 on success, or nonzero with errno set.
template <typename Sync>
void SyncThroughFolder(const std::string& path, Sync sync) {
  FileSystem& fs = CurrentFileSystem();
  const std::string folder = FolderOf(path);
  const int fd = fs.open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) throw FileAccessError(CodeForErrno(errno, folder));
  if (sync(fs, fd) != 0) {
    // Kept before close, which may overwrite errno.
    const int err = errno;
    fs.close(fd);
    throw FileAccessError(CodeForErrno(err, folder));
  }
  fs.close(fd);
}

}  // namespace

std::string TemporaryNameOf(const std::string& path) {
  return path + ".part";
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/", since cutting at 0 would leave an empty name; "a/b/c" gives "a/b".
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFileSystemOf(const std::string& path) {
  SyncThroughFolder(path, [](FileSystem& fs, int fd) { return fs.syncfs(fd); });
}

void SyncFolderOf(const std::string& path) {
  SyncThroughFolder(path, [](FileSystem& fs, int fd) { return fs.fsync(fd); });
}

}  // namespace records
