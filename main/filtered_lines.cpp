/*
 * Holds the rows of a filtered list in vectors that grow and shrink together, so one index reaches
 * a row's number and its text or offset. readsAgain_ settles which: offsets_, with keptRows_ for
 * rows listed by their text, or else kept_. The methods lock mutex_, since one thread fills the
 * list while another shows it.
 */
#include "main/filtered_lines.h"

#include <algorithm>

namespace logsifter {

namespace {

// A row shows a line as the view does: without the CR of its CR LF.
toolkit::ViewLine Shown(std::string text, bool cut) {
  // In a text that was cut, a last CR may be a byte inside the line, so it stays.
  if (!cut && text.ends_with('\r')) text.pop_back();
  return {std::move(text), cut};
}

}  // namespace

FilteredLines::FilteredLines(std::string file, bool readsAgain)
    : file_(std::move(file)), readsAgain_(readsAgain) {}

void FilteredLines::clear() {
  std::lock_guard lock(mutex_);
  numbers_.clear();
  offsets_.clear();
  kept_.clear();
  keptRows_.clear();
}

void FilteredLines::addKept(int64_t number, const toolkit::ViewLine& line) {
  std::lock_guard lock(mutex_);
  toolkit::ViewLine shown =
      Shown(line.text.substr(0, kRowBytes), line.cut || line.text.size() > kRowBytes);
  if (readsAgain_) {
    // The key is the new row's index, so this must come before numbers_ grows.
    keptRows_.emplace(numbers_.size(), std::move(shown));
    offsets_.push_back(-1);
  } else {
    kept_.push_back(std::move(shown));
  }
  numbers_.push_back(number);
}

void FilteredLines::add(const engine::FoundLine& line) {
  std::lock_guard lock(mutex_);
  numbers_.push_back(line.number);
  if (readsAgain_) return offsets_.push_back(line.offset);
  const bool cut = line.cut || line.text.size() > kRowBytes;
  kept_.push_back(Shown(std::string(line.text.substr(0, kRowBytes)), cut));
}

void FilteredLines::dropAfter(int64_t line) {
  std::lock_guard lock(mutex_);
  // Stopping at the first number not past `line` relies on rows being added in rising order.
  while (!numbers_.empty() && numbers_.back() > line) {
    const size_t last = numbers_.size() - 1;
    numbers_.pop_back();
    if (!readsAgain_) {
      kept_.pop_back();
      continue;
    }
    // emplace leaves an existing key alone, so a text left here would show for a later row of the
    // same index.
    if (offsets_.back() < 0) keptRows_.erase(last);
    offsets_.pop_back();
  }
}

int64_t FilteredLines::count() const {
  std::lock_guard lock(mutex_);
  return int64_t(numbers_.size());
}

int64_t FilteredLines::number(int64_t index) const {
  std::lock_guard lock(mutex_);
  return index >= 0 && index < int64_t(numbers_.size()) ? numbers_[size_t(index)] : 0;
}

toolkit::FilteredRow FilteredLines::row(int64_t index) const {
  std::unique_lock lock(mutex_);
  if (index < 0 || index >= int64_t(numbers_.size())) return {};
  const int64_t number = numbers_[size_t(index)];
  if (!readsAgain_) return {number, kept_[size_t(index)]};
  const int64_t offset = offsets_[size_t(index)];
  if (offset < 0) return {number, keptRows_.at(size_t(index))};
  // Number and offset are copied by now, so the file is read without holding up the thread that
  // adds rows.
  lock.unlock();
  // One byte more than is shown tells a line that goes on.
  std::string text = engine::LineAt(file_, offset, kRowBytes + 1);
  const bool cut = text.size() > kRowBytes;
  text.resize(std::min(text.size(), kRowBytes));
  return {number, Shown(std::move(text), cut)};
}

}  // namespace logsifter
