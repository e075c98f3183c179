// What publishing every key file safely costs, without reading any log: creates files of the same
// names and sizes as those in a folder the way Extract publishes its key files, and nothing else.
// A batch of at most 16384 files (what the open-file limit here allows) is created under temporary
// names (new, never through a link, locked), written 16 KiB at a time, closed, made durable by one
// sync of their file system, renamed to its own name, and the folder synced.
//   publish_files SOURCE_FOLDER TARGET_FOLDER
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t kBatchFiles = 16384;
constexpr size_t kBlockSize = 16 * 1024;

struct File {
  std::string name;
  std::string temporary;
  uintmax_t size = 0;
  int fd = -1;
};

bool Create(File& file) {
  struct stat st {};
  if (lstat(file.name.c_str(), &st) == 0) return false;
  file.fd = open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  return file.fd >= 0 && fstat(file.fd, &st) == 0 && flock(file.fd, LOCK_EX | LOCK_NB) == 0;
}

bool Write(const File& file, const std::vector<char>& bytes) {
  for (uintmax_t left = file.size; left > 0;) {
    const ssize_t n = write(file.fd, bytes.data(), std::min<uintmax_t>(left, bytes.size()));
    if (n <= 0) return false;
    left -= uintmax_t(n);
  }
  return true;
}

bool SyncAll(std::vector<File>& files, const std::string& folder) {
  for (const File& file : files) {
    if (close(file.fd) != 0) return false;
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const bool synced = fd >= 0 && syncfs(fd) == 0;
  if (fd >= 0) close(fd);
  return synced;
}

bool Publish(const std::vector<File>& files, const std::string& folder) {
  for (const File& file : files) {
    struct stat st {};
    if (lstat(file.name.c_str(), &st) == 0 ||
        rename(file.temporary.c_str(), file.name.c_str()) != 0)
      return false;
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return synced;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  namespace fs = std::filesystem;
  const std::string target = argv[2];
  std::vector<File> all;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    char temporary[32];
    std::snprintf(temporary, sizeof temporary, ".tmp-%016zx", all.size());
    all.push_back({(fs::path(target) / entry.path().filename()).string(),
                   (fs::path(target) / temporary).string(), entry.file_size()});
  }
  const std::vector<char> bytes(kBlockSize, 'x');
  for (size_t first = 0; first < all.size(); first += kBatchFiles) {
    std::vector<File> batch(all.begin() + long(first),
                            all.begin() + long(std::min(all.size(), first + kBatchFiles)));
    for (File& file : batch) {
      if (!Create(file)) return 1;
    }
    for (const File& file : batch) {
      if (!Write(file, bytes)) return 1;
    }
    if (!SyncAll(batch, target) || !Publish(batch, target)) return 1;
  }
  return 0;
}
