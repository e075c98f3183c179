/*
 * Builds a view's status line and works out where its finds start and go on. The texts for
 * indexing, finding and listing are kept apart and joined by status(); mark and copy messages
 * share the find's text. For finds and lists, a begin call raises a flag, and progress, stop or
 * end calls that come while it is down change nothing. Finds also carry a run number, so a result
 * from an older find is refused.
 */
#include "main/view_state.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace logsifter {

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool Shows(const toolkit::ViewPlace& place, int64_t line) {
  return line >= place.top && line < place.top + place.visible;
}

}  // namespace

ViewState::ViewState(RegionalSettings settings) : settings_(std::move(settings)) {}

std::string ViewState::figure(int64_t n) const {
  return n == 0 ? "0" : CountText(n, settings_);
}

std::string ViewState::status() const {
  std::string text = indexState_;
  if (!findState_.empty()) text += "   " + findState_;
  if (!listState_.empty()) text += "   " + listState_;
  if (following_) text += "   following the end";
  return text;
}

int64_t ViewState::currentLine(const toolkit::ViewPlace& place) const {
  // A marked line scrolled off the screen does not count; the first line shown stands in for it.
  return place.marked && Shows(place, *place.marked) ? *place.marked : place.top;
}

void ViewState::indexingBegun(int64_t size) {
  indexing_ = true;
  sizeIndexed_ = size;
}

void ViewState::indexedSoFar(int64_t lines, int64_t bytes) {
  // At least 1, so that an empty file does not divide by zero.
  const int64_t size = std::max<int64_t>(sizeIndexed_, 1);
  // Held at 99 while the work goes on: 500 of 2000 bytes gives 25, and all 2000 still give 99.
  const int64_t percent = std::min<int64_t>(99, bytes * 100 / size);
  // A compressed file's text outgrows the file: its share is not told.
  indexState_ = "Indexing: " + figure(lines) + " lines" +
                (bytes <= size ? ", " + std::to_string(percent) + " %" : std::string());
}

void ViewState::indexEnded(int64_t lines, bool complete, const std::string& failure) {
  indexing_ = false;
  if (!failure.empty()) {
    indexState_ = "Cannot index: " + failure;
  } else if (complete) {
    indexState_ = figure(lines) + (lines == 1 ? " line" : " lines");
  } else {
    indexedSoFar(lines, sizeIndexed_);
  }
}

// A file written to since it was indexed, grown or rewritten in place at its size, is indexed on:
// the index tells a grown file from a changed one.
bool ViewState::indexesOn(bool written, int64_t size) const {
  return !indexing_ && (written || size != sizeIndexed_);
}

std::optional<int64_t> ViewState::lineGiven(const std::string& answer) {
  std::string digits = Trimmed(answer);
  // An empty separator is found in any text, and the loop below would never end.
  if (!settings_.thousandsSeparator.empty()) {
    for (size_t at; (at = digits.find(settings_.thousandsSeparator)) != std::string::npos;)
      digits.erase(at, settings_.thousandsSeparator.size());
  }
  int64_t line = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
  // The whole text must be a number that fits: with the separator ",", "1,234" gives 1234, while
  // "12a" or an overflowing figure is refused. Zero and negative figures pass, so the range is the
  // caller's to check.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    findState_ = "\"" + answer + "\" is no line number";
    return std::nullopt;
  }
  return line;
}

// From the line found last while it is on the screen, else from the screen's first line.
int64_t ViewState::findStart(const toolkit::ViewPlace& place, bool forwards) const {
  const bool fromMarked = place.marked && Shows(place, *place.marked);
  if (!fromMarked) return place.top;
  // Forwards from a hit at 40 starts at 41, or the same line would be found again; backwards
  // starts at 40.
  return forwards ? *place.marked + 1 : *place.marked;
}

// Not found to the end: on from the other end, as far as where it began.
std::optional<int64_t> ViewState::findWrapsTo(int64_t start, bool forwards) const {
  const int64_t otherEnd = forwards ? 1 : std::numeric_limits<int64_t>::max();
  // A find that began at the far end has no part left to cover, so it does not wrap.
  if (start == otherEnd) return std::nullopt;
  return otherEnd;
}

// The number returned must be handed back to findEnded(); a later find raises it, which makes this
// run's result stale.
int ViewState::findBegun(const std::string& text) {
  sought_ = text;
  finding_ = true;
  findState_ = "Finding…";
  return ++findRun_;
}

int ViewState::dateFindBegun(const std::string& date) {
  sought_ = date;
  finding_ = true;
  findState_ = "Finding the date " + date + "…";
  return ++findRun_;
}

void ViewState::findLooked(int64_t lines) {
  // Progress that arrives after an end or a stop must not overwrite its text.
  if (finding_) findState_ = "Finding: " + figure(lines) + " lines looked at (Esc stops)";
}

bool ViewState::ends(int run) {
  // If run 4 begins while 3 is still out, ends(3) is false and leaves run 4 finding. A second end
  // of the same run fails on finding_.
  if (run != findRun_ || !finding_) return false;
  finding_ = false;
  return true;
}

bool ViewState::findEnded(int run, std::optional<int64_t> line, const std::string& failure,
                          bool wrapped, bool forwards) {
  if (!ends(run)) return false;
  if (!failure.empty()) {
    findState_ = "Cannot find: " + failure;
  } else if (line) {
    // Following the end would move the view away from the hit, so it stops; a find without a hit
    // leaves it as it was.
    following_ = false;
    findState_ = "Found at line " + figure(*line);
    if (wrapped) {
      findState_ += forwards ? " (on from the start: the end was passed)"
                             : " (on from the end: the start was passed)";
    }
  } else {
    findState_ = "Not found: \"" + sought_ + "\"";
  }
  return true;
}

bool ViewState::dateFindEnded(int run, std::optional<int64_t> line, const std::string& failure) {
  if (!ends(run)) return false;
  const std::string& date = sought_;
  if (!failure.empty()) {
    findState_ = "Cannot find: " + failure;
  } else if (line) {
    following_ = false;
    findState_ = "The date " + date + " begins at line " + figure(*line);
  } else {
    findState_ = "No line of the date " + date;
  }
  return true;
}

bool ViewState::findStopped() {
  if (!finding_) return false;
  // findRun_ stays, but with finding_ down ends() refuses the stopped run's late result.
  finding_ = false;
  findState_ = "Find stopped";
  return true;
}

void ViewState::listingBegun(const std::string& text, bool follows) {
  listed_ = text;
  listFollows_ = follows;
  // Resuming alone keeps listed_ and listFollows_, so the list goes on for the same text.
  listingResumed();
}

void ViewState::listingResumed() {
  listing_ = true;
  listState_ = "Listing…";
}

void ViewState::listedSoFar(int64_t rows, int64_t bytes, int64_t size) {
  if (!listing_) return;
  size = std::max<int64_t>(size, 1);
  const int64_t percent = std::min<int64_t>(99, bytes * 100 / size);
  listState_ = "Listing: " + figure(rows) + " lines, " + std::to_string(percent) + " % (Esc stops)";
}

bool ViewState::listingStopped(int64_t rows) {
  if (!listing_) return false;
  listing_ = false;
  // A stopped or failed list gives up following; one that ended well keeps listFollows_ as it was
  // given.
  listFollows_ = false;
  listState_ = "Listing stopped: " + figure(rows) + " lines so far";
  return true;
}

bool ViewState::listingEnded(int64_t rows, const std::string& failure) {
  if (!listing_) return false;
  listing_ = false;
  if (!failure.empty()) {
    listFollows_ = false;
    listState_ = "Cannot list: " + failure;
  } else {
    listState_ = figure(rows) + (rows == 1 ? " line holds \"" : " lines hold \"") + listed_ + "\"";
  }
  return true;
}

void ViewState::marksListed(int64_t rows, const std::string& failure) {
  // With listing_ down, late reports from a listing still under way change nothing here.
  listing_ = false;
  listFollows_ = false;
  listState_ = failure.empty() ? figure(rows) + " lines marked" : "Cannot list: " + failure;
}

void ViewState::markToggled(int64_t line, bool marked) {
  findState_ = (marked ? "Marked line " : "Mark taken from line ") + figure(line);
}

void ViewState::wentToMark(std::optional<int64_t> line) {
  if (!line) {
    findState_ = "No line is marked (Ctrl+M marks one)";
    return;
  }
  following_ = false;
  findState_ = "Mark at line " + figure(*line);
}

void ViewState::copied(int64_t lines, bool cut) {
  using toolkit::ViewedFile;
  findState_ = cut ? "Copied the first " + figure(lines) + (lines == 1 ? " line" : " lines") +
                         ": a copy takes at most " + figure(ViewedFile::kMostCopied) + " lines, " +
                         std::to_string(ViewedFile::kMostCopiedBytes >> 20) + " MiB"
                   : "Copied";
}

void ViewState::hitPastShown(int64_t line, std::optional<int64_t> character) {
  // Said after what the find said of the line, its note of an end passed kept.
  const std::string found = "Found at line " + figure(line);
  // After a wrapped find the text goes on past `found` and is kept; text of another kind, such as
  // a copy message, is replaced.
  if (!findState_.starts_with(found)) findState_ = found;
  findState_ += ": the hit" +
                (character ? ", at character " + figure(*character) + "," : std::string()) +
                " lies past the part shown (Show whole line shows it)";
}

void ViewState::failed(const std::string& what, const std::string& failure) {
  findState_ = "Cannot " + what + ": " + failure;
}

}  // namespace logsifter
