#include "engine/kept_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "records/bytes/content_hash.h"
#include "records/names/paths.h"
#include "records/system/file_system.h"

namespace logsifter::engine {

namespace {

constexpr std::string_view kCacheMagic = "logsifter line index 3\n";
// A kept index larger than this is no index of ours: a file of 64 GiB lines has fewer steps.
constexpr size_t kLargestKept = 64 * 1024 * 1024;
constexpr int kFieldCount = 11;

void PutWord(std::string& out, uint64_t word) {
  for (int i = 0; i < 8; ++i) out += char((word >> (8 * i)) & 0xFF);
}

uint64_t TakeWord(std::string_view bytes, size_t at) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= uint64_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
  return word;
}

// Makes `path` and the folders above it that are missing, each for the user alone.
void MakeFoldersOfUser(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) return;
  }
}

// The folder of kept indexes is the user's own: $XDG_CACHE_HOME/logsifter, else
// $HOME/.cache/logsifter, made for the user alone where missing. It is held only when it is a
// folder of the user's that no one else may write, and not a link; while held, every name in it is
// reached through its descriptor, so that nothing put in its place later is read or written.
// With neither variable set, or any other folder there, no index is kept or taken.
class KeptFolder {
 public:
  KeptFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && *cache == '/') {
      path_ = std::string(cache) + "/logsifter";
    } else if (home && *home == '/') {
      path_ = std::string(home) + "/.cache/logsifter";
    } else {
      return;
    }
    MakeFoldersOfUser(path_);
    held_.emplace(path_, false);
    struct stat st {};
    if (held_->descriptor() < 0 || ::fstat(held_->descriptor(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
      held_.reset();
  }
  bool held() const { return held_.has_value(); }
  // The name in the folder of the index of `file`; empty when the folder is not held or the file
  // is gone.
  std::string nameFor(const std::string& file) const {
    struct stat st {};
    if (!held() || records::CurrentFileSystem().stat(file.c_str(), &st) != 0) return {};
    char name[96];
    std::snprintf(name, sizeof name, "/lines-%llx-%llx.index", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino);
    return path_ + name;
  }
  // The names in the folder, read through its descriptor.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    const int fd = held() ? ::dup(held_->descriptor()) : -1;
    DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!folder) {
      if (fd >= 0) ::close(fd);
      return found;
    }
    ::rewinddir(folder);
    while (const dirent* entry = ::readdir(folder)) found.emplace_back(entry->d_name);
    ::closedir(folder);
    return found;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<records::OutputFolder> held_;
};

// The bytes of the index kept at `cache`: none where it is missing, too large, or anything but a
// regular file.
std::string KeptBytes(const std::string& cache) {
  records::FileSystem& fs = records::CurrentFileSystem();
  const int fd = fs.open(cache.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return {};
  struct stat st {};
  std::string kept;
  if (fs.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kLargestKept) {
    kept.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < kept.size()) {
      const ssize_t n = fs.read(fd, kept.data() + got, kept.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    kept.resize(got);
  }
  fs.close(fd);
  return kept;
}

// The temporaries of `cache` that runs killed while they kept it left behind: those named after a
// process that is gone.
void DropTemporariesOfGoneRuns(const KeptFolder& folder, const std::string& cache) {
  const std::string prefix = std::string(records::NameWithoutPath(cache)) + ".new.";
  for (const std::string& name : folder.names()) {
    if (!name.starts_with(prefix)) continue;
    pid_t pid = 0;
    const char* digits = name.data() + prefix.size();
    const auto [end, failed] = std::from_chars(digits, name.data() + name.size(), pid);
    if (failed != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH)
      records::CurrentFileSystem().unlink((folder.path() + "/" + name).c_str());
  }
}

}  // namespace

std::string KeptIndexFileOf(const std::string& file) {
  return KeptFolder().nameFor(file);
}

std::string KeptIndexBytesOf(const std::string& file) {
  // Read while the folder is held: through its descriptor.
  const KeptFolder folder;
  const std::string cache = folder.nameFor(file);
  return cache.empty() ? std::string() : KeptBytes(cache);
}

std::optional<IndexSteps> StepsOfKept(std::string_view kept, const FileIdentity& identity) {
  const size_t fixed = kCacheMagic.size() + kFieldCount * 8;
  if (kept.size() < fixed + 16 || !kept.starts_with(kCacheMagic)) return std::nullopt;
  const size_t body = kept.size() - 8;
  if (TakeWord(kept, body) != records::ContentHashOf(kept.substr(0, body))) return std::nullopt;
  uint64_t field[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i)
    field[i] = TakeWord(kept, kCacheMagic.size() + size_t(i) * 8);
  const auto [device, inode, head, lines, end, endHash, flags, count, size, pointCount, farCount] =
      std::to_array(field);
  if (FileIdentity{device, inode, head} != identity) return std::nullopt;
  if (count > (body - fixed) / 8 || flags > 3) return std::nullopt;
  IndexSteps steps;
  steps.lines = int64_t(lines);
  steps.end = int64_t(end);
  steps.size = int64_t(size);
  if (steps.lines < 0 || steps.end < 0 || steps.size < 0) return std::nullopt;
  if (count != IndexSteps::StepsOf(steps.lines)) return std::nullopt;
  steps.starts.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const auto start = int64_t(TakeWord(kept, fixed + i * 8));
    if ((i == 0 && start != 0) || (i > 0 && start <= steps.starts[i - 1]) || start > steps.end)
      return std::nullopt;
    steps.starts[i] = start;
  }
  size_t at = fixed + count * 8;
  for (uint64_t i = 0; i < pointCount; ++i) {
    if (body - at < 32) return std::nullopt;
    records::TextPoint point{int64_t(TakeWord(kept, at)),
                             int64_t(TakeWord(kept, at + 8)),
                             int(TakeWord(kept, at + 16) & 0xFF),
                             {}};
    const uint64_t windowSize = TakeWord(kept, at + 24);
    at += 32;
    const std::vector<records::TextPoint>& points = steps.points;
    if (TakeWord(kept, at - 16) > 7 || windowSize > records::TextPoint::kWindow ||
        windowSize > body - at || point.text < 0 || point.text > steps.end ||
        point.compressed < (point.bits > 0 ? 1 : 0) || point.compressed > steps.size ||
        (!points.empty() &&
         (point.text <= points.back().text || point.compressed <= points.back().compressed)))
      return std::nullopt;
    point.window.assign(kept.substr(at, windowSize));
    at += windowSize;
    steps.points.push_back(std::move(point));
  }
  if (farCount > (body - at) / 16) return std::nullopt;
  for (uint64_t i = 0; i < farCount; ++i, at += 16) {
    const auto line = int64_t(TakeWord(kept, at));
    const auto start = int64_t(TakeWord(kept, at + 8));
    if (line < 2 || line > steps.lines + 1 || start <= 0 || start > steps.end ||
        (!steps.far.empty() &&
         (line <= steps.far.back().first || start <= steps.far.back().second)))
      return std::nullopt;
    steps.far.emplace_back(line, start);
  }
  if (at != body) return std::nullopt;
  steps.endHash = endHash;
  steps.complete = flags & 1;
  steps.compressed = flags & 2;
  return steps;
}

std::string KeptBytesOfSteps(const IndexSteps& steps, const FileIdentity& identity) {
  std::string kept(kCacheMagic);
  for (const uint64_t word :
       {identity.device, identity.inode, identity.head, uint64_t(steps.lines), uint64_t(steps.end),
        steps.endHash, uint64_t(steps.complete) | uint64_t(steps.compressed) << 1,
        uint64_t(steps.starts.size()), uint64_t(steps.size), uint64_t(steps.points.size()),
        uint64_t(steps.far.size())})
    PutWord(kept, word);
  for (const int64_t start : steps.starts) PutWord(kept, uint64_t(start));
  for (const records::TextPoint& point : steps.points) {
    for (const int64_t word :
         {point.text, point.compressed, int64_t(point.bits), int64_t(point.window.size())})
      PutWord(kept, uint64_t(word));
    kept += point.window;
  }
  for (const auto& [line, start] : steps.far) {
    PutWord(kept, uint64_t(line));
    PutWord(kept, uint64_t(start));
  }
  PutWord(kept, records::ContentHashOf(kept));
  return kept;
}

void KeepIndexBytes(const std::string& file, const std::string& bytes) {
  records::FileSystem& fs = records::CurrentFileSystem();
  const KeptFolder folder;
  const std::string cache = folder.nameFor(file);
  if (cache.empty()) return;
  DropTemporariesOfGoneRuns(folder, cache);
  const std::string made = cache + ".new." + std::to_string(getpid());
  const int fd = fs.open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const bool written = fs.write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  if (fs.close(fd) != 0 || !written || fs.rename(made.c_str(), cache.c_str()) != 0)
    fs.unlink(made.c_str());
}

}  // namespace logsifter::engine
