#include "engine/date_starts.h"

#include <algorithm>

#include "engine/line_filter.h"

namespace logsifter::engine {

namespace {

// The record date lies in a line's first characters: a line's first bytes tell it.
constexpr size_t kDateBytes = 256;

std::string DateAt(LineIndex& index, int64_t line) {
  const std::vector<ShownLine> shown = index.read(line, 1, kDateBytes);
  return shown.empty() ? std::string() : DateOfLine(shown.front().text);
}

}  // namespace

std::vector<DateStart> DateStartsOf(LineIndex& index, const std::atomic<bool>& stop,
                                    size_t mostExact) {
  std::vector<DateStart> starts;
  const int64_t lines = index.lines();
  if (!index.plainFile() || lines == 0) return starts;
  // The first line of every step and the last line are looked at; a change is known to lie
  // after the line looked at before it.
  // The first line of every step, read where it starts, and the last line.
  std::vector<std::pair<int64_t, std::string>> looked;
  for (auto& [line, head] : index.stepHeads(kDateBytes))
    looked.emplace_back(line, DateOfLine(head.text));
  if (looked.empty()) return starts;
  if (looked.back().first < lines) looked.emplace_back(lines, DateAt(index, lines));
  starts.push_back({1, looked.front().second});
  std::vector<int64_t> after{0};
  for (size_t i = 1; i < looked.size() && !stop; ++i) {
    if (looked[i].second == starts.back().date) continue;
    starts.push_back({looked[i].first, looked[i].second});
    after.push_back(looked[i - 1].first);
  }
  if (starts.size() - 1 > mostExact) return starts;
  // Few changes: each is found at its line among those after the line looked at before it,
  // every change among them with it; more than `mostExact` there, and the dates are mixed.
  std::vector<DateStart> exact{starts.front()};
  for (size_t i = 1; i < starts.size() && !stop && exact.size() <= mostExact + 1; ++i) {
    int64_t line = after[i] + 1;
    index.read(line, starts[i].line - after[i], kDateBytes, [&](const ShownLine& shown) {
      std::string date = DateOfLine(shown.text);
      if (date != exact.back().date) exact.push_back({line, std::move(date)});
      ++line;
    });
  }
  return stop || exact.size() > mostExact + 1 ? starts : exact;
}

}  // namespace logsifter::engine
