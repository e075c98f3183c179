#include "engine/line_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "engine/line_count.h"
#include "records/bytes/byte_scan.h"
#include "records/bytes/content_hash.h"
#include "records/lists/collation.h"
#include "records/names/paths.h"
#include "records/reading/block_source.h"
#include "records/reading/decompression.h"
#include "records/reading/line_reader.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"

namespace logsifter::engine {

namespace {

constexpr std::string_view kCacheMagic = "logsifter line index 3\n";
// A kept index larger than this is no index of ours: a file of 64 GiB lines has fewer steps.
constexpr size_t kLargestKept = 64 * 1024 * 1024;
constexpr int kFieldCount = 11;
// A line longer than this is no step of reading: the start of the line after it is kept (a far
// start), and a view's read gives up passing over a line past kLongestPassed.
constexpr int64_t kFarBytes = int64_t(8) << 20;
constexpr size_t kLongestPassed = size_t(16) << 20;
// Lines are counted in blocks of this size, read ahead.
constexpr size_t kCountedBlockSize = 2 * 1024 * 1024;

char FoldedCase(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Finds `sought` in lines, by one search made once.
class LineSearch {
 public:
  explicit LineSearch(const Sought& sought)
      : text_(sought.text),
        matchCase_(sought.matchCase),
        folded_(records::FoldedCase(sought.text)),
        asciiSought_(std::all_of(folded_.begin(), folded_.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {}
  // Case is folded as the view's highlight folds it: Unicode's simple folding. A text of ASCII
  // alone is looked for a byte at a time, with its letters folded.
  bool holds(std::string_view line) const {
    if (matchCase_) return line.find(text_) != std::string_view::npos;
    if (!asciiSought_) return records::FoldedCase(line).find(folded_) != std::string::npos;
    return std::search(line.begin(), line.end(), folded_.begin(), folded_.end(),
                       [](char a, char b) { return FoldedCase(a) == b; }) != line.end();
  }

 private:
  const std::string text_;
  const bool matchCase_;
  const std::string folded_;
  const bool asciiSought_;
};

// Lines a reader passed over: how many (fewer than asked at the input's end), and where the line
// after them starts in the text.
struct LinesPassed {
  int64_t lines = 0;
  int64_t next = 0;
};
// Reads on past `count` lines from the text's byte `at` without holding any of them.
LinesPassed PassOverLines(records::LineReader& reader, int64_t count, int64_t at) {
  LinesPassed passed{0, at};
  reader.keepAtMost(0);
  for (; passed.lines < count && !reader.atEnd(); ++passed.lines) {
    reader.readLine();
    passed.next = reader.nextLineAt();
  }
  reader.keepAtMost(SIZE_MAX);
  return passed;
}

ShownLine Shown(std::string_view line, size_t longest) {
  return {std::string(line.substr(0, longest)), line.size() > longest};
}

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

bool PlainRegularFile(const std::string& file) {
  records::LineReader reader;
  reader.name(file);
  reader.openRead();
  const bool plain = reader.isPlainRegularFile();
  reader.close();
  return plain;
}

// Lines by number are read again where they stand: a pipe's are gone once read.
void RefuseUnlessRegular(const std::string& file) {
  struct stat st {};
  if (records::CurrentFileSystem().stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw records::FileAccessError::Detailed(records::code::kAccessDenied,
                                             records::RefusalText(file, st.st_mode, 1, "index"));
  }
}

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

LineIndex::LineIndex(std::string file, int64_t pointSpacing)
    : file_(std::move(file)), pointSpacing_(pointSpacing) {
  RefuseUnlessRegular(file_);
  identity_ = identityNow();
  if (!identity_) return;
  plainFile_ = PlainRegularFile(file_);
  const KeptFolder folder;
  const std::string cache = folder.nameFor(file_);
  if (!cache.empty()) takeKept(KeptBytes(cache));
}

LineIndex::~LineIndex() = default;

void LineIndex::addPoints(std::vector<records::TextPoint> points) {
  const std::lock_guard lock(mutex_);
  for (records::TextPoint& point : points) {
    // A count read again from the start marks the points it has already.
    if (!points_.empty() && point.text <= points_.back().text) continue;
    points_.push_back(std::move(point));
  }
}

bool LineIndex::fitsAsItStands(records::LineReader& reader,
                               const std::optional<Identity>& now) const {
  const bool same = now && identity_ && now->device == identity_->device &&
                    now->inode == identity_->inode && now->head == identity_->head;
  if (!same || reader.isPlainRegularFile() == compressed_) return false;
  const int64_t size = reader.fileSize();
  if (compressed_) return size == size_;
  const int64_t tailStart = std::max<int64_t>(0, end_ - int64_t(records::kIdentityEdge));
  return size >= end_ &&
         records::ContentHashOf(reader.bytesAt(tailStart, size_t(end_ - tailStart))) == endHash_;
}

std::optional<LineIndex::Identity> LineIndex::identityNow() const {
  struct stat st {};
  if (records::CurrentFileSystem().stat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  records::LineReader reader;
  reader.name(file_);
  reader.openRead();
  const std::string head = reader.bytesAt(0, records::kIdentityEdge);
  reader.close();
  return Identity{uint64_t(st.st_dev), uint64_t(st.st_ino), records::ContentHashOf(head)};
}

std::string LineIndex::CacheFileOf(const std::string& file) {
  return KeptFolder().nameFor(file);
}

void LineIndex::startOver() {
  starts_.assign(1, 0);
  far_.clear();
  points_.clear();
  lines_ = 0;
  end_ = 0;
  endHash_ = 0;
  complete_ = false;
}

bool LineIndex::takeKept(std::string_view kept) {
  const std::lock_guard lock(mutex_);
  const size_t fixed = kCacheMagic.size() + kFieldCount * 8;
  if (!identity_ || kept.size() < fixed + 16 || !kept.starts_with(kCacheMagic)) return false;
  const size_t body = kept.size() - 8;
  if (TakeWord(kept, body) != records::ContentHashOf(kept.substr(0, body))) return false;
  uint64_t field[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i)
    field[i] = TakeWord(kept, kCacheMagic.size() + size_t(i) * 8);
  const auto [device, inode, head, lines, end, endHash, flags, count, size, pointCount, farCount] =
      std::to_array(field);
  if (device != identity_->device || inode != identity_->inode || head != identity_->head)
    return false;
  if (count > (body - fixed) / 8 || flags > 3) return false;
  const int64_t indexed = int64_t(lines);
  if (indexed < 0 || int64_t(end) < 0 || int64_t(size) < 0) return false;
  if (count != uint64_t(indexed == 0 ? 1 : (indexed - 1) / IndexStep + 1)) return false;
  std::vector<int64_t> starts(count);
  for (size_t i = 0; i < count; ++i) {
    starts[i] = int64_t(TakeWord(kept, fixed + i * 8));
    if ((i == 0 && starts[i] != 0) || (i > 0 && starts[i] <= starts[i - 1]) ||
        starts[i] > int64_t(end))
      return false;
  }
  std::vector<records::TextPoint> points;
  size_t at = fixed + count * 8;
  for (uint64_t i = 0; i < pointCount; ++i) {
    if (body - at < 32) return false;
    records::TextPoint point{int64_t(TakeWord(kept, at)),
                             int64_t(TakeWord(kept, at + 8)),
                             int(TakeWord(kept, at + 16) & 0xFF),
                             {}};
    const uint64_t windowSize = TakeWord(kept, at + 24);
    at += 32;
    if (TakeWord(kept, at - 16) > 7 || windowSize > records::TextPoint::kWindow ||
        windowSize > body - at || point.text < 0 || point.text > int64_t(end) ||
        point.compressed < (point.bits > 0 ? 1 : 0) || point.compressed > int64_t(size) ||
        (!points.empty() &&
         (point.text <= points.back().text || point.compressed <= points.back().compressed)))
      return false;
    point.window.assign(kept.substr(at, windowSize));
    at += windowSize;
    points.push_back(std::move(point));
  }
  if (farCount > (body - at) / 16) return false;
  std::vector<std::pair<int64_t, int64_t>> far;
  for (uint64_t i = 0; i < farCount; ++i, at += 16) {
    const auto line = int64_t(TakeWord(kept, at));
    const auto start = int64_t(TakeWord(kept, at + 8));
    if (line < 2 || line > indexed + 1 || start <= 0 || start > int64_t(end) ||
        (!far.empty() && (line <= far.back().first || start <= far.back().second)))
      return false;
    far.emplace_back(line, start);
  }
  if (at != body) return false;
  far_ = std::move(far);
  points_ = std::move(points);
  starts_ = std::move(starts);
  lines_ = indexed;
  end_ = int64_t(end);
  endHash_ = endHash;
  complete_ = flags & 1;
  compressed_ = flags & 2;
  size_ = int64_t(size);
  // Whole and of this file, it must still fit the file as it stands.
  records::LineReader reader;
  reader.name(file_);
  reader.openRead();
  const bool fits = fitsAsItStands(reader, identity_);
  reader.close();
  if (!fits) startOver();
  return fits;
}

void LineIndex::keep() const {
  std::unique_lock lock(mutex_);
  if (!identity_) return;
  std::string kept(kCacheMagic);
  for (const uint64_t word :
       {identity_->device, identity_->inode, identity_->head, uint64_t(lines_), uint64_t(end_),
        endHash_, uint64_t(complete_) | uint64_t(compressed_) << 1, uint64_t(starts_.size()),
        uint64_t(size_), uint64_t(points_.size()), uint64_t(far_.size())})
    PutWord(kept, word);
  for (const int64_t start : starts_) PutWord(kept, uint64_t(start));
  for (const records::TextPoint& point : points_) {
    for (const int64_t word :
         {point.text, point.compressed, int64_t(point.bits), int64_t(point.window.size())})
      PutWord(kept, uint64_t(word));
    kept += point.window;
  }
  for (const auto& [line, start] : far_) {
    PutWord(kept, uint64_t(line));
    PutWord(kept, uint64_t(start));
  }
  PutWord(kept, records::ContentHashOf(kept));
  lock.unlock();
  // Made under a name of its own and put in place whole: a reader never sees half an index, and
  // nothing that stands at the cache's name is written through.
  records::FileSystem& fs = records::CurrentFileSystem();
  const KeptFolder folder;
  const std::string cache = folder.nameFor(file_);
  if (cache.empty()) return;
  DropTemporariesOfGoneRuns(folder, cache);
  const std::string made = cache + ".new." + std::to_string(getpid());
  const int fd = fs.open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const bool written = fs.write(fd, kept.data(), kept.size()) == ssize_t(kept.size());
  if (fs.close(fd) != 0 || !written || fs.rename(made.c_str(), cache.c_str()) != 0)
    fs.unlink(made.c_str());
}

void LineIndex::extend(const std::atomic<bool>& stop,
                       const std::function<void(int64_t lines, int64_t bytes)>& progress) {
  records::LineReader reader;
  reader.name(file_);
  reader.openRead();
  const std::optional<Identity> now = identityNow();
  const bool plain = reader.isPlainRegularFile();
  int64_t lines = 0;
  int64_t next = 0;
  {
    const std::lock_guard lock(mutex_);
    // The file indexed before, and grown since: on from where the index ends. Any other: anew.
    if (!fitsAsItStands(reader, now)) startOver();
    identity_ = now;
    compressed_ = !plain;
    size_ = reader.fileSize();
    if (!plain && complete_) return reader.close();
    if (complete_ && plain) takeBackLastLineWithoutBreak(reader);
    complete_ = false;
    lines = lines_;
    next = end_;
  }
  const bool complete = countLines(lines, next, stop, progress);
  const int64_t edge = std::max<int64_t>(0, next - int64_t(records::kIdentityEdge));
  const uint64_t endHash =
      plain ? records::ContentHashOf(reader.bytesAt(edge, size_t(next - edge))) : 0;
  reader.close();
  {
    const std::lock_guard lock(mutex_);
    lines_ = lines;
    end_ = next;
    endHash_ = endHash;
    complete_ = complete;
    // A step begins only where a line follows the one before it.
    while (int64_t(starts_.size()) > (lines == 0 ? 1 : (lines - 1) / IndexStep + 1))
      starts_.pop_back();
  }
  if (progress) progress(lines, next);
}

bool LineIndex::countLines(int64_t& lines, int64_t& next, const std::atomic<bool>& stop,
                           const std::function<void(int64_t lines, int64_t bytes)>& progress) {
  records::BlockSource source(kCountedBlockSize);
  source.name(file_);
  source.openRead();
  // A plain file is counted on every core it may use, a stretch each.
  if (source.isPlainRegularFile() && UsableProcessors() > 1) {
    source.close();
    return countAcrossCores(lines, next, stop, progress);
  }
  source.giveBytesOnly();
  source.markPointsEvery(pointSpacing_);
  if (next > 0 && source.isPlainRegularFile()) source.startAt(next);
  if (next > 0 && !source.isPlainRegularFile()) source.passOver(next, [](std::string_view) {});
  records::BlockSource::Block block;
  // A count that goes on from a whole step: the line after it starts the next.
  if (lines % IndexStep == 0) indexed(lines, next, true);
  int64_t textEnd = next;
  // Where the line at work began: one longer than kFarBytes gives the line after it a far start.
  int64_t lineStart = next;
  bool stopped = false;
  while (!stopped && source.next(block)) {
    const char* const data = block.data + block.begin;
    const size_t size = block.size - block.begin;
    const int64_t at = block.at + int64_t(block.begin);
    const int64_t progressBefore = lines / ProgressStep;
    if (at - lineStart >= kFarBytes) {
      if (const auto* feed = static_cast<const char*>(memchr(data, '\n', size)))
        addFar(lines + 2, at + (feed - data) + 1);
    }
    if (const auto* last = static_cast<const char*>(memrchr(data, '\n', size)))
      lineStart = at + (last - data) + 1;
    for (size_t pos = 0;;) {
      const uint64_t wanted = uint64_t(IndexStep - lines % IndexStep);
      uint64_t left = wanted;
      // Lines end at their LFs alone, as grep -n and sed count them.
      const char* found = records::FindNthLineFeedOnly(data + pos, size - pos, left);
      if (found) {
        lines += int64_t(wanted);
        pos = size_t(found - data) + 1;
        next = at + int64_t(pos);
        indexed(lines, next, true);
        continue;
      }
      // The LFs passed: the line after the last of them is the one at work.
      if (left < wanted) {
        lines += int64_t(wanted - left);
        const auto* last = static_cast<const char*>(memrchr(data + pos, '\n', size - pos));
        next = at + (last - data) + 1;
      }
      break;
    }
    textEnd = at + int64_t(size);
    addPoints(source.takePoints());
    if (lines / ProgressStep != progressBefore) {
      indexed(lines, next, false);
      if (progress) progress(lines, next);
      stopped = stop.load(std::memory_order_relaxed);
    }
  }
  // Closed on every way out: the read ahead joined before anything it reads goes.
  source.close();
  if (stopped) return false;
  // A last line without its break, or one ended by a CR as the last byte, is a line.
  if (textEnd > next) {
    ++lines;
    next = textEnd;
  }
  return true;
}

bool LineIndex::countAcrossCores(
    int64_t& lines, int64_t& next, const std::atomic<bool>& stop,
    const std::function<void(int64_t lines, int64_t bytes)>& progress) {
  if (lines % IndexStep == 0) indexed(lines, next, true);
  const LinesCounted counted = CountLinesAcrossCores(
      file_, next, lines, IndexStep, kFarBytes, UsableProcessors(), stop,
      {.stepAt = [this](int64_t at, int64_t start) { indexed(at, start, true); },
       .farAt = [this](int64_t line, int64_t start) { addFar(line, start); },
       .progress =
           [&](int64_t counted, int64_t start) {
             indexed(counted, start, false);
             if (progress) progress(counted, start);
           }});
  lines = counted.lines;
  next = counted.next;
  if (counted.stopped) return false;
  // A last line without its break, or one ended by a CR as the last byte, is a line.
  if (counted.end > next) {
    ++lines;
    next = counted.end;
  }
  return true;
}

void LineIndex::indexed(int64_t lines, int64_t end, bool startsStep) {
  const std::lock_guard lock(mutex_);
  if (startsStep && lines / IndexStep == int64_t(starts_.size())) starts_.push_back(end);
  lines_ = lines;
  end_ = end;
}

void LineIndex::takeBackLastLineWithoutBreak(records::LineReader& reader) {
  if (lines_ == 0 || reader.bytesAt(end_ - 1, 1) == "\n") return;
  const int64_t lastStep = (lines_ - 1) / IndexStep;
  records::LineReader step;
  openAt(step, starts_[size_t(lastStep)]);
  int64_t start = starts_[size_t(lastStep)];
  for (int64_t n = lastStep * IndexStep; n < lines_ - 1; ++n) {
    step.readLine();
    start = step.nextLineAt();
  }
  step.close();
  --lines_;
  end_ = start;
}

int64_t LineIndex::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

bool LineIndex::complete() const {
  const std::lock_guard lock(mutex_);
  return complete_;
}

int64_t LineIndex::bytes() const {
  const std::lock_guard lock(mutex_);
  return end_;
}

std::pair<int64_t, int64_t> LineIndex::stepOf(int64_t line) const {
  const std::lock_guard lock(mutex_);
  const int64_t step = std::clamp<int64_t>((line - 1) / IndexStep, 0, int64_t(starts_.size()) - 1);
  std::pair<int64_t, int64_t> nearest{step * IndexStep + 1, starts_[size_t(step)]};
  // The line after a long one starts nearer, where it is known.
  const auto after = std::upper_bound(far_.begin(), far_.end(), line,
                                      [](int64_t n, const auto& far) { return n < far.first; });
  if (after != far_.begin() && std::prev(after)->first > nearest.first) nearest = *std::prev(after);
  return nearest;
}

void LineIndex::addFar(int64_t line, int64_t start) {
  const std::lock_guard lock(mutex_);
  if (far_.empty() || line > far_.back().first) far_.emplace_back(line, start);
}

bool LineIndex::readerAt(records::LineReader& reader, int64_t line, bool givesUp) const {
  const auto [first, at] = stepOf(line);
  openAt(reader, at);
  if (givesUp) reader.passOverAtMost(kLongestPassed);
  reader.keepAtMost(0);
  for (int64_t n = first; n < line && !reader.atEnd(); ++n) {
    reader.readLine();
    // A line too long to pass over, and no start known after it.
    if (reader.gaveUpOnLine()) return false;
  }
  reader.keepAtMost(SIZE_MAX);
  return true;
}

void LineIndex::openAt(records::LineReader& reader, int64_t at) const {
  reader.name(file_);
  reader.openRead();
  reader.readEndMarkAsCharacter();
  if (at == 0) return;
  if (reader.isPlainRegularFile()) return reader.startAt(at);
  // A compressed file: from the nearest point before, else from its first byte.
  std::optional<records::TextPoint> point;
  {
    const std::lock_guard lock(mutex_);
    const auto after = std::upper_bound(points_.begin(), points_.end(), at,
                                        [](int64_t text, const auto& p) { return text < p.text; });
    if (after != points_.begin()) point = *std::prev(after);
  }
  if (point && point->text > 0) reader.startAtPoint(*point);
  const int64_t from = point ? point->text : 0;
  reader.passOver(at - from, [](std::string_view) {});
}

std::vector<ShownLine> LineIndex::read(int64_t from, int32_t count, size_t longest) {
  std::vector<ShownLine> shown;
  read(from, count, longest, [&](const ShownLine& line) { shown.push_back(line); });
  return shown;
}

void LineIndex::read(int64_t from, int64_t count, size_t longest,
                     const std::function<void(const ShownLine& line)>& visit) {
  if (from < 1 || count <= 0) return;
  // Lines shown in part never wait on the rest of a line of gigabytes: past a line too long to
  // pass over, they go on from where the next is known to start, or end there.
  const bool givesUp = longest < SIZE_MAX;
  records::LineReader reader;
  for (int64_t n = from; n < from + count;) {
    if (!readerAt(reader, n, givesUp)) break;
    // One byte more than is shown tells a line that goes on.
    reader.keepAtMost(givesUp ? longest + 1 : SIZE_MAX);
    for (; n < from + count && !reader.atEnd(); ++n) {
      visit(Shown(reader.readLine(), longest));
      if (reader.gaveUpOnLine()) break;
    }
    if (!reader.gaveUpOnLine()) break;
    ++n;
    reader.close();
  }
  reader.close();
}

int64_t LineIndex::copyText(int64_t from, int64_t count,
                            const std::function<void(std::string_view)>& visit) {
  if (from < 1 || count <= 0) return 0;
  const auto [first, at] = stepOf(from);
  // Where the lines start and where the line after them does, found without holding a line; then
  // the bytes between, read again from the start.
  records::LineReader bounds;
  openAt(bounds, at);
  const int64_t start = PassOverLines(bounds, from - first, at).next;
  const LinesPassed asked = PassOverLines(bounds, count, start);
  bounds.close();
  if (asked.lines == 0) return 0;
  records::LineReader text;
  openAt(text, start);
  text.passOver(asked.next - start, visit);
  text.close();
  return asked.lines;
}

std::vector<ShownLine> LineIndex::lastLines(int32_t count, size_t longest) {
  std::vector<ShownLine> shown;
  records::LineReader reader;
  reader.name(file_);
  reader.openRead();
  if (!reader.isPlainRegularFile() || count <= 0) return reader.close(), shown;
  const int64_t size = reader.fileSize();
  // Enough bytes before the end to hold `count` lines: read from a line's start among them.
  for (int64_t back = 64 * 1024;; back *= 4) {
    const int64_t from = std::max<int64_t>(0, size - back);
    const std::string bytes = reader.bytesAt(from, size_t(size - from));
    const size_t breaks = size_t(std::count(bytes.begin(), bytes.end(), '\n'));
    if (from > 0 && breaks <= size_t(count) && back < 64 * 1024 * 1024) continue;
    const size_t first = from == 0 ? 0 : bytes.find('\n') + 1;
    records::LineReader tail;
    openAt(tail, from + int64_t(first));
    tail.keepAtMost(longest < SIZE_MAX ? longest + 1 : SIZE_MAX);
    while (!tail.atEnd()) {
      shown.push_back(Shown(tail.readLine(), longest));
      if (shown.size() > size_t(count)) shown.erase(shown.begin());
    }
    tail.close();
    break;
  }
  reader.close();
  return shown;
}

std::optional<int64_t> LineIndex::find(const Sought& sought, int64_t from, bool forwards,
                                       const std::atomic<bool>& stop,
                                       const std::function<void(int64_t lines)>& progress) {
  const auto stopIfAsked = [&] {
    if (stop.load(std::memory_order_relaxed)) throw Stopped();
  };
  stopIfAsked();
  if (sought.text.empty()) return std::nullopt;
  const LineSearch search(sought);
  int64_t looked = 0;
  const auto lookedAt = [&] {
    if (++looked % ProgressStep != 0) return;
    stopIfAsked();
    if (progress) progress(looked);
  };
  records::LineReader reader;
  if (forwards) {
    from = std::max<int64_t>(from, 1);
    const auto [first, at] = stepOf(from);
    openAt(reader, at);
    PassOverLines(reader, from - first, at);
    for (int64_t n = from; !reader.atEnd(); ++n) {
      if (search.holds(reader.readLine())) return reader.close(), n;
      lookedAt();
    }
    reader.close();
    return std::nullopt;
  }
  // Backwards: step by step from the one holding the line before `from`, the nearest hit first.
  from = std::min(from, lines() + 1);
  while (from > 1) {
    const auto [first, at] = stepOf(from - 1);
    openAt(reader, at);
    std::optional<int64_t> nearest;
    for (int64_t n = first; n < from && !reader.atEnd(); ++n) {
      if (search.holds(reader.readLine())) nearest = n;
      lookedAt();
    }
    reader.close();
    if (nearest) return nearest;
    from = first;
  }
  return std::nullopt;
}

}  // namespace logsifter::engine
