#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "records/reading/decompression.h"

namespace logsifter::engine {

// What tells a file from another: its device and inode, and the hash of its first bytes of text.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t head = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a line index knows of a file's text, a plain value: where every `kStep`-th line starts, the
// starts after lines too long to pass over, a compressed file's points, and how far it reaches.
struct IndexSteps {
  static constexpr int64_t kStep = 4096;

  // The start of lines 1, 1 + kStep, 1 + 2 * kStep, ... in the text.
  std::vector<int64_t> starts{0};
  // Where the line after a very long one starts: (its number, its start), in order.
  std::vector<std::pair<int64_t, int64_t>> far;
  // A compressed file's points, in order: a line is read from the nearest before it.
  std::vector<records::TextPoint> points;
  int64_t lines = 0;
  int64_t end = 0;       // the text's bytes indexed, up to the start of line lines + 1
  uint64_t endHash = 0;  // the hash of the bytes before `end`, as they stood when indexed
  bool complete = false;
  bool compressed = false;
  int64_t size = 0;  // the file's size when indexed

  // The nearest line at or before `line` whose start is known, and where it starts: the first of
  // the step that holds it (or the last step), or a far start after a long line.
  std::pair<int64_t, int64_t> knownStartBefore(int64_t line) const;
  // The point nearest before byte `at` of the text, where there is one.
  std::optional<records::TextPoint> pointBefore(int64_t at) const;
  // Lines indexed up to byte `lineEnd`; the line after them starts a step when `startsStep`.
  void indexed(int64_t indexedLines, int64_t lineEnd, bool startsStep);
  void addFar(int64_t line, int64_t start);
  // Points of the text past those held; a count read again from the start brings some again.
  void addPoints(std::vector<records::TextPoint> more);
  // The steps past the last of `lines` lines dropped: a step begins only where a line follows.
  void dropStepsPastLines();
  // How many steps `count` lines make.
  static size_t StepsOf(int64_t count) { return size_t(count == 0 ? 1 : (count - 1) / kStep + 1); }
};

}  // namespace logsifter::engine
