// The floor of extracting every key: creates, writes and syncs files of the same names and sizes
// as those in a folder, and nothing else (plain open, write and close, then one sync of the target
// folder's file system).
//   create_files SOURCE_FOLDER TARGET_FOLDER
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  namespace fs = std::filesystem;
  std::vector<char> bytes(1 << 20, 'x');
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    const std::string target = (fs::path(argv[2]) / entry.path().filename()).string();
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    for (uintmax_t left = entry.file_size(); left > 0;) {
      const ssize_t n = write(fd, bytes.data(), std::min<uintmax_t>(left, bytes.size()));
      if (n <= 0) return 1;
      left -= uintmax_t(n);
    }
    close(fd);
  }
  const int folder = open(argv[2], O_RDONLY | O_DIRECTORY);
  if (folder < 0 || syncfs(folder) != 0) return 1;
  close(folder);
  return 0;
}
