#include "main/viewed_file.h"

#include "engine/engine.h"
#include "engine/files.h"
#include "engine/line_filter.h"
#include "engine/line_index.h"
#include "main/filtered_lines.h"

namespace logsifter {

namespace {

std::vector<toolkit::ViewLine> ViewLines(const std::vector<engine::ShownLine>& shown) {
  std::vector<toolkit::ViewLine> lines;
  lines.reserve(shown.size());
  for (const engine::ShownLine& line : shown) lines.push_back({line.text, line.cut});
  return lines;
}

engine::Filter::Field FieldOf(toolkit::FilterField field) {
  switch (field) {
    case toolkit::FilterField::kKey:
      return engine::Filter::Field::kKey;
    case toolkit::FilterField::kDate:
      return engine::Filter::Field::kDate;
    default:
      return engine::Filter::Field::kAnywhere;
  }
}

class IndexedFile : public toolkit::ViewedFile {
 public:
  explicit IndexedFile(const std::string& file)
      : file_(file), index_(file), filtered_(file, index_.plainFile()) {}

  std::string name() const override { return file_; }
  void index(const std::atomic<bool>& stop,
             const std::function<void(int64_t lines, int64_t bytes)>& progress) override {
    index_.extend(stop, progress);
  }
  int64_t linesIndexed() const override { return index_.lines(); }
  bool indexComplete() const override { return index_.complete(); }
  int64_t bytesIndexed() const override { return index_.bytes(); }
  int64_t size() const override { return engine::EntrySize(file_); }
  bool readsAnyLineAtOnce() const override { return index_.plainFile(); }
  std::vector<toolkit::ViewLine> lines(int64_t from, int32_t count) override {
    return ViewLines(index_.read(from, count));
  }
  std::vector<toolkit::ViewLine> lastLines(int32_t count) override {
    return ViewLines(index_.lastLines(count));
  }
  std::optional<int64_t> find(const std::string& text, bool matchCase, int64_t from, bool forwards,
                              const std::atomic<bool>& stop,
                              const std::function<void(int64_t lines)>& progress) override {
    try {
      return index_.find({text, matchCase}, from, forwards, stop, progress);
    } catch (const engine::Stopped&) {
      // The view asked for the stop, and says so.
      return std::nullopt;
    }
  }
  void filter(const std::string& text, bool regex, bool matchCase, toolkit::FilterField field,
              const std::atomic<bool>& stop,
              const std::function<void(int64_t bytes)>& progress) override {
    try {
      engine::FindLines(
          file_, {text, regex, matchCase, FieldOf(field)}, stop,
          [this](const engine::FoundLine& line) { filtered_.add(line); }, progress);
    } catch (const engine::Stopped&) {
      // The view asked for the stop: what was found stays listed.
    }
  }
  std::string keyOf(const std::string& line) const override { return engine::KeyOfLine(line); }
  std::string dateOf(const std::string& line) const override { return engine::DateOfLine(line); }
  std::optional<int64_t> firstLineOfDate(const std::string& date,
                                         const std::atomic<bool>& stop) override {
    // The first line found ends the find; the view's stop ends it too.
    std::atomic<bool> done = false;
    std::optional<int64_t> first;
    try {
      engine::FindLines(
          file_, {.text = date, .field = engine::Filter::Field::kDate}, done,
          [&](const engine::FoundLine& line) {
            if (!first) first = line.number;
            done = true;
          },
          [&](int64_t) { done = done || stop; });
    } catch (const engine::Stopped&) {
    }
    return stop ? std::nullopt : first;
  }
  void clearFiltered() override { filtered_.clear(); }
  int64_t filteredCount() const override { return filtered_.count(); }
  toolkit::FilteredRow filteredRow(int64_t row) const override { return filtered_.row(row); }
  void keep() override { index_.keep(); }

 private:
  const std::string file_;
  engine::LineIndex index_;
  FilteredLines filtered_;
};

}  // namespace

std::unique_ptr<toolkit::ViewedFile> ViewOf(const std::string& file) {
  return std::make_unique<IndexedFile>(file);
}

}  // namespace logsifter
