#include "engine/line_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "engine/kept_index.h"
#include "engine/line_count.h"
#include "records/bytes/byte_scan.h"
#include "records/bytes/content_hash.h"
#include "records/reading/block_source.h"
#include "records/reading/line_reader.h"
#include "records/system/file_access_error.h"
#include "records/system/file_system.h"

namespace logsifter::engine {

namespace {

// A line longer than this is no step of reading: the start of the line after it is kept (a far
// start), and a view's read gives up passing over a line past kLongestPassed.
constexpr int64_t kFarBytes = int64_t(8) << 20;
constexpr size_t kLongestPassed = size_t(16) << 20;
// Lines are counted in blocks of this size, read ahead.
constexpr size_t kCountedBlockSize = 2 * 1024 * 1024;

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

// Lines by number are read again where they stand: a pipe's are gone once read.
void RefuseUnlessRegular(const std::string& file) {
  struct stat st {};
  if (records::CurrentFileSystem().stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw records::FileAccessError::Detailed(records::code::kAccessDenied,
                                             records::RefusalText(file, st.st_mode, 1, "index"));
  }
}

FileIdentity IdentityOf(const PlainFile& file) {
  struct stat st {};
  if (records::CurrentFileSystem().fstat(file.descriptor(), &st) != 0)
    throw records::FileAccessError::OfSystemError(errno, file.name());
  std::string head;
  file.readAt(0, records::kIdentityEdge, head);
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), records::ContentHashOf(head)};
}

uint64_t HashBefore(const PlainFile& file, int64_t end) {
  const int64_t edge = std::max<int64_t>(0, end - int64_t(records::kIdentityEdge));
  std::string bytes;
  file.readAt(edge, size_t(end - edge), bytes);
  return records::ContentHashOf(bytes);
}

}  // namespace

LineIndex::LineIndex(std::string file, int64_t pointSpacing)
    : file_(std::move(file)), pointSpacing_(pointSpacing) {
  RefuseUnlessRegular(file_);
  try {
    held_ = std::make_shared<const PlainFile>(file_);
  } catch (const records::FileAccessError&) {
    // A file missing now is told by the first read of it.
    return;
  }
  identity_ = IdentityOf(*held_);
  records::LineReader reader;
  reader.name(file_);
  reader.openReadHeld(held_->descriptor());
  plainFile_ = reader.source().isPlainRegularFile();
  reader.close();
  takeKept(KeptIndexBytesOf(file_));
}

LineIndex::~LineIndex() = default;

std::shared_ptr<const PlainFile> LineIndex::heldFile() const {
  {
    const std::lock_guard lock(mutex_);
    if (held_) return held_;
  }
  // Missing when the index was made: opened now, failing as the file does.
  return std::make_shared<const PlainFile>(file_);
}

std::shared_ptr<const PlainFile> LineIndex::holdFileAtName() {
  RefuseUnlessRegular(file_);
  std::shared_ptr<const PlainFile> held = heldFile();
  struct stat atName {};
  struct stat ofHeld {};
  records::FileSystem& fs = records::CurrentFileSystem();
  if (fs.stat(file_.c_str(), &atName) != 0 || fs.fstat(held->descriptor(), &ofHeld) != 0 ||
      (atName.st_dev == ofHeld.st_dev && atName.st_ino == ofHeld.st_ino)) {
    const std::lock_guard lock(mutex_);
    held_ = held;
    return held;
  }
  held = std::make_shared<const PlainFile>(file_);
  // Another file: its steps are none of the old one's, and no read takes the one with the other's.
  const std::lock_guard lock(mutex_);
  held_ = held;
  ++generation_;
  steps_ = IndexSteps();
  identity_.reset();
  return held;
}

std::string LineIndex::CacheFileOf(const std::string& file) {
  return KeptIndexFileOf(file);
}

bool LineIndex::FitsAsItStands(records::LineReader& reader, const PlainFile& file,
                               const FileIdentity& now, const std::optional<FileIdentity>& was,
                               const IndexSteps& steps) {
  if (!was || now != *was || reader.source().isPlainRegularFile() == steps.compressed) return false;
  const int64_t size = file.size();
  if (steps.compressed) return size == steps.size;
  return size >= steps.end && HashBefore(file, steps.end) == steps.endHash;
}

bool LineIndex::takeKept(std::string_view kept) {
  std::optional<FileIdentity> identity;
  {
    const std::lock_guard lock(mutex_);
    identity = identity_;
  }
  if (!identity) return false;
  std::optional<IndexSteps> steps = StepsOfKept(kept, *identity);
  if (!steps) return false;
  // Whole and of this file, it must still fit the file as it stands.
  const std::shared_ptr<const PlainFile> file = heldFile();
  records::LineReader reader;
  reader.name(file_);
  reader.openReadHeld(file->descriptor());
  const bool fits = FitsAsItStands(reader, *file, *identity, identity, *steps);
  reader.close();
  if (!fits) return false;
  const std::lock_guard lock(mutex_);
  steps_ = std::move(*steps);
  return true;
}

void LineIndex::keep() const {
  IndexSteps steps;
  std::optional<FileIdentity> identity;
  {
    const std::lock_guard lock(mutex_);
    steps = steps_;
    identity = identity_;
  }
  if (identity) KeepIndexBytes(file_, KeptBytesOfSteps(steps, *identity));
}

void LineIndex::extend(const std::atomic<bool>& stop,
                       const std::function<void(int64_t lines, int64_t bytes)>& progress) {
  const std::shared_ptr<const PlainFile> file = holdFileAtName();
  const FileIdentity now = IdentityOf(*file);
  records::LineReader reader;
  reader.name(file_);
  reader.openReadHeld(file->descriptor());
  const bool plain = reader.source().isPlainRegularFile();
  IndexSteps steps;
  std::optional<FileIdentity> was;
  uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    steps = steps_;
    was = identity_;
    generation = generation_;
  }
  // The file indexed before, and grown since: on from where the index ends. Any other: anew.
  if (!FitsAsItStands(reader, *file, now, was, steps)) steps = IndexSteps();
  reader.close();
  steps.compressed = !plain;
  steps.size = file->size();
  const bool wasComplete = steps.complete;
  const ReadFrom from{file, 1, 0, generation};
  if (wasComplete && plain) takeBackLastLineWithoutBreak(steps, from);
  if (plain || !wasComplete) steps.complete = false;
  int64_t lines = steps.lines;
  int64_t next = steps.end;
  {
    const std::lock_guard lock(mutex_);
    steps_ = std::move(steps);
    identity_ = now;
  }
  if (!plain && wasComplete) return;
  const bool complete = countLines(from, lines, next, stop, progress);
  const uint64_t endHash = plain ? HashBefore(*file, next) : 0;
  {
    const std::lock_guard lock(mutex_);
    steps_.lines = lines;
    steps_.end = next;
    steps_.endHash = endHash;
    steps_.complete = complete;
    steps_.dropStepsPastLines();
  }
  if (progress) progress(lines, next);
}

bool LineIndex::countLines(const ReadFrom& file, int64_t& lines, int64_t& next,
                           const std::atomic<bool>& stop,
                           const std::function<void(int64_t lines, int64_t bytes)>& progress) {
  records::BlockSource source(kCountedBlockSize);
  source.name(file_);
  source.openReadHeld(file.file->descriptor(), {.pointSpacing = pointSpacing_, .bytesOnly = true});
  // A plain file is counted on every core it may use, a stretch each.
  if (source.isPlainRegularFile() && UsableProcessors() > 1) {
    source.close();
    return countAcrossCores(*file.file, lines, next, stop, progress);
  }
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
    const PlainFile& file, int64_t& lines, int64_t& next, const std::atomic<bool>& stop,
    const std::function<void(int64_t lines, int64_t bytes)>& progress) {
  if (lines % IndexStep == 0) indexed(lines, next, true);
  const LinesCounted counted = CountLinesAcrossCores(
      file, next, lines, IndexStep, kFarBytes, UsableProcessors(), stop,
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
  steps_.indexed(lines, end, startsStep);
}

void LineIndex::addFar(int64_t line, int64_t start) {
  const std::lock_guard lock(mutex_);
  steps_.addFar(line, start);
}

void LineIndex::addPoints(std::vector<records::TextPoint> points) {
  const std::lock_guard lock(mutex_);
  steps_.addPoints(std::move(points));
}

void LineIndex::takeBackLastLineWithoutBreak(IndexSteps& steps, const ReadFrom& file) const {
  std::string last;
  if (steps.lines > 0) file.file->readAt(steps.end - 1, 1, last);
  if (steps.lines == 0 || last == "\n") return;
  const int64_t lastStep = (steps.lines - 1) / IndexStep;
  const int64_t stepStart = steps.starts[size_t(lastStep)];
  records::LineReader reader;
  openAt(reader, file, stepStart);
  const LinesPassed passed =
      PassOverLines(reader, steps.lines - 1 - lastStep * IndexStep, stepStart);
  reader.close();
  --steps.lines;
  steps.end = passed.next;
}

int64_t LineIndex::lines() const {
  const std::lock_guard lock(mutex_);
  return steps_.lines;
}

bool LineIndex::complete() const {
  const std::lock_guard lock(mutex_);
  return steps_.complete;
}

int64_t LineIndex::bytes() const {
  const std::lock_guard lock(mutex_);
  return steps_.end;
}

LineIndex::ReadFrom LineIndex::readFrom(int64_t line) const {
  {
    const std::lock_guard lock(mutex_);
    const auto [first, at] = steps_.knownStartBefore(line);
    if (held_) return {held_, first, at, generation_};
  }
  return {heldFile()};
}

bool LineIndex::readerAt(records::LineReader& reader, int64_t line, bool givesUp) const {
  const ReadFrom known = readFrom(line);
  openAt(reader, known, known.at);
  if (givesUp) reader.passOverAtMost(kLongestPassed);
  reader.keepAtMost(0);
  for (int64_t n = known.line; n < line && !reader.atEnd(); ++n) {
    reader.readLine();
    // A line too long to pass over, and no start known after it.
    if (reader.gaveUpOnLine()) return false;
  }
  reader.keepAtMost(SIZE_MAX);
  return true;
}

void LineIndex::openAt(records::LineReader& reader, const ReadFrom& from, int64_t at) const {
  reader.name(file_);
  reader.openReadHeld(from.file->descriptor());
  reader.readEndMarkAsCharacter();
  if (at == 0) return;
  if (reader.source().isPlainRegularFile()) return reader.source().startAt(at);
  // A compressed file: from the nearest point before, else from its first byte.
  std::optional<records::TextPoint> point;
  {
    const std::lock_guard lock(mutex_);
    if (from.generation == generation_) point = steps_.pointBefore(at);
  }
  if (point && point->text > 0) reader.source().startAtPoint(*point);
  const int64_t start = point ? point->text : 0;
  reader.source().passOver(at - start, [](std::string_view) {});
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
    // One byte more than is shown tells a line that goes on; a line asked for is read as far as
    // it is shown, however long.
    reader.keepAtMost(givesUp ? longest + 1 : SIZE_MAX);
    if (givesUp) reader.passOverAtMost(std::max(kLongestPassed, longest + 1));
    for (; n < from + count && !reader.atEnd(); ++n) {
      ShownLine shown = Shown(reader.readLine(), longest);
      // A line given up on goes on past what was read of it.
      shown.cut = shown.cut || reader.gaveUpOnLine();
      visit(shown);
      if (reader.gaveUpOnLine()) break;
    }
    if (!reader.gaveUpOnLine()) break;
    ++n;
    reader.close();
  }
  // Closed already where the last line asked was given up on.
  if (reader.source().isOpen()) reader.close();
}

int64_t LineIndex::copyText(int64_t from, int64_t count,
                            const std::function<void(std::string_view)>& visit) {
  if (from < 1 || count <= 0) return 0;
  const ReadFrom known = readFrom(from);
  // Where the lines start and where the line after them does, found without holding a line; then
  // the bytes between, read again from the start.
  records::LineReader bounds;
  openAt(bounds, known, known.at);
  const int64_t start = PassOverLines(bounds, from - known.line, known.at).next;
  const LinesPassed asked = PassOverLines(bounds, count, start);
  bounds.close();
  if (asked.lines == 0) return 0;
  records::LineReader text;
  openAt(text, known, start);
  text.source().passOver(asked.next - start, visit);
  text.close();
  return asked.lines;
}

std::vector<std::pair<int64_t, ShownLine>> LineIndex::stepHeads(size_t longest) {
  std::vector<std::pair<int64_t, ShownLine>> heads;
  if (!plainFile_) return heads;
  std::shared_ptr<const PlainFile> file;
  std::vector<int64_t> starts;
  {
    const std::lock_guard lock(mutex_);
    if (!held_) return heads;
    file = held_;
    starts.assign(steps_.starts.begin(),
                  steps_.starts.begin() +
                      ptrdiff_t(std::min(steps_.starts.size(), IndexSteps::StepsOf(steps_.lines))));
    if (steps_.lines == 0) starts.clear();
  }
  std::string bytes;
  for (size_t step = 0; step < starts.size(); ++step) {
    file->readAt(starts[step], longest + 1, bytes);
    std::string_view line(bytes);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    heads.emplace_back(int64_t(step) * IndexStep + 1, Shown(line, longest));
  }
  return heads;
}

std::optional<int64_t> LineIndex::startOfLine(int64_t line) {
  if (line < 1) return std::nullopt;
  const ReadFrom known = readFrom(line);
  records::LineReader reader;
  openAt(reader, known, known.at);
  const LinesPassed passed = PassOverLines(reader, line - known.line, known.at);
  reader.close();
  if (passed.lines < line - known.line) return std::nullopt;
  return passed.next;
}

std::vector<ShownLine> LineIndex::lastLines(int32_t count, size_t longest) {
  std::vector<ShownLine> shown;
  const ReadFrom file{heldFile()};
  records::LineReader reader;
  reader.name(file_);
  reader.openReadHeld(file.file->descriptor());
  if (!reader.source().isPlainRegularFile() || count <= 0) return reader.close(), shown;
  const int64_t size = reader.source().fileSize();
  // Enough bytes before the end to hold `count` lines: read from a line's start among them.
  for (int64_t back = 64 * 1024;; back *= 4) {
    const int64_t from = std::max<int64_t>(0, size - back);
    const std::string bytes = reader.source().bytesAt(from, size_t(size - from));
    const size_t breaks = size_t(std::count(bytes.begin(), bytes.end(), '\n'));
    if (from > 0 && breaks <= size_t(count) && back < 64 * 1024 * 1024) continue;
    const size_t first = from == 0 ? 0 : bytes.find('\n') + 1;
    records::LineReader tail;
    openAt(tail, file, from + int64_t(first));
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

}  // namespace logsifter::engine
