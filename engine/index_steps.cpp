/*
 * Looks up where reading can begin for a wanted line or byte, and grows the ordered lists those
 * lookups search by binary search, so additions must keep them rising.
 */
#include "engine/index_steps.h"

#include <algorithm>

namespace logsifter::engine {

std::pair<int64_t, int64_t> IndexSteps::knownStartBefore(int64_t line) const {
  const int64_t step = std::clamp<int64_t>((line - 1) / kStep, 0, int64_t(starts.size()) - 1);
  std::pair<int64_t, int64_t> nearest{step * kStep + 1, starts[size_t(step)]};
  // The line after a long one starts nearer, where it is known.
  const auto after = std::upper_bound(far.begin(), far.end(), line,
                                      [](int64_t n, const auto& start) { return n < start.first; });
  if (after != far.begin() && std::prev(after)->first > nearest.first) nearest = *std::prev(after);
  return nearest;
}

std::optional<records::TextPoint> IndexSteps::pointBefore(int64_t at) const {
  const auto after = std::upper_bound(points.begin(), points.end(), at,
                                      [](int64_t text, const auto& p) { return text < p.text; });
  if (after == points.begin()) return std::nullopt;
  return *std::prev(after);
}

void IndexSteps::indexed(int64_t indexedLines, int64_t lineEnd, bool startsStep) {
  if (startsStep && indexedLines / kStep == int64_t(starts.size())) starts.push_back(lineEnd);
  lines = indexedLines;
  end = lineEnd;
}

void IndexSteps::addFar(int64_t line, int64_t start) {
  if (far.empty() || line > far.back().first) far.emplace_back(line, start);
}

void IndexSteps::addPoints(std::vector<records::TextPoint> more) {
  for (records::TextPoint& point : more) {
    if (!points.empty() && point.text <= points.back().text) continue;
    points.push_back(std::move(point));
  }
}

void IndexSteps::dropStepsPastLines() {
  starts.resize(std::min(starts.size(), StepsOf(lines)));
}

}  // namespace logsifter::engine
