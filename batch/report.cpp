/*
 * Writes what a batch run tells its caller: messages and redrawn progress bars on standard error,
 * and the JSON objects and closing lines built from Summary records. Report and CallProgress share
 * one mutex and one flag that says whether a bar is standing, so a message from Report first ends
 * a bar drawn by either. For streamed results the text of jsonUpToShown() has to go out first,
 * then the list's elements, then json() with shownStreamed set, which closes what was opened. The
 * call's own totals are counted from the same summaries.
 */
#include "batch/report.h"

#include <sys/ioctl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/texts.h"

namespace logsifter::batch {

namespace {

// Lines of several runs reach standard error whole.
std::mutex& StandardError() {
  // The mutex is not recursive: code that holds it may call EndBar() or DrawFitted(), but not
  // EndProgressLine() or a finish(), which lock it themselves.
  static std::mutex written;
  return written;
}

// A failed query and a reported width of 0 columns both give 80.
int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A time span as the window's clock shows one: "04:12", "1:04:12".
std::string Duration(double seconds) {
  // ElapsedText is handed days, hence the division by 86400 seconds: 252 s goes in as about 0.0029
  // and is shown as 04:12.
  return logsifter::ElapsedText(seconds / 86400.0, logsifter::RegionalSettings());
}

// A progress line stands on the terminal, unended: a message ends it first. Under StandardError().
bool barDrawn = false;

// The newline leaves the bar's last state readable above what follows. Clearing the flag makes a
// second call write nothing.
void EndBar() {
  if (barDrawn) std::fputc('\n', stderr);
  barDrawn = false;
}

// `parts` after `line`, as many as fit the terminal's width, most wanted first: a line never
// wraps. The width is asked at every draw, so that a resized terminal gets a line of its width.
void DrawFitted(std::string line, const std::vector<std::string>& parts) {
  // The last column stays free, since writing into it can make a terminal wrap. The floor of 10
  // keeps the width positive on a very narrow one.
  const size_t width = size_t(std::max(TerminalWidth() - 1, 10));
  for (const std::string& part : parts) {
    // Stops at the first part that does not fit instead of trying shorter ones after it, so a less
    // wanted figure never stands where a more wanted one was dropped. At 80 columns the limit is
    // 79: a bar of 21 characters and a percentage of 4 make 21 + 2 + 4 = 27.
    if (line.size() + 2 + part.size() > width) break;
    line += "  " + part;
  }
  // The carriage return goes back over the earlier line, and the erase sequence after the text
  // removes what a longer earlier line would leave behind.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  barDrawn = true;
}

// `percent` must lie in 0 to 100: above that, the unsigned `width - filled` would wrap around.
// With 42 percent of 19 columns, 798 / 100 gives 7 marks and 12 blanks.
std::string Bar(int percent, size_t width) {
  const size_t filled = width * size_t(percent) / 100;
  return "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "]";
}

}  // namespace

// Whether a bar is drawn is settled once, here. The clock for speed and time left also starts at
// construction, so time spent before the first read counts in both.
Report::Report(std::string file, bool quiet, bool verbose, bool progress)
    : file_(std::move(file)),
      quiet_(quiet),
      verbose_(verbose),
      drawsBar_(progress && !quiet && isatty(STDERR_FILENO)) {}

void Report::note(const std::string& text) {
  if (!quiet_) write(text);
}

void Report::perFile(const std::string& text) {
  if (verbose_ && !quiet_) write(text);
}

// Callers pass raw text, since the escaping happens here: a newline inside it becomes \x0A and the
// message stays on one line. Ending the bar and printing happen under one lock, so no other run
// can draw in between.
void Report::write(const std::string& text) {
  std::lock_guard lock(StandardError());
  EndBar();
  // A message that names the file already is not given its name twice.
  const bool named = file_.empty() || text.starts_with(file_ + ": ");
  std::fprintf(stderr, "logsifter-batch: %s%s\n", named ? "" : Escaped(file_ + ": ").c_str(),
               Escaped(text).c_str());
}

// The parts are put in order of importance, so `elapsed`, added last, is the first to go on a
// narrow terminal. They are all formatted before the lock is taken, which keeps other writers
// waiting only for the drawing.
void Report::progress(const logsifter::engine::Counts& counts, int64_t size,
                      const std::string& elapsed) {
  if (!drawsBar_) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const double megabytes = double(counts.bytes) / 1e6;
  // The clamp keeps the value in the range that Bar() needs, whatever the relation of bytes to
  // size.
  const int percent = std::clamp(logsifter::ProgressPercent(counts.bytes, size), 0, 100);
  char text[64];
  std::vector<std::string> parts;
  std::snprintf(text, sizeof text, "%3d%%", percent);
  parts.emplace_back(text);
  // The time left, at the speed so far.
  if (percent > 0 && percent < 100 && seconds > 0)
    parts.push_back(Duration(seconds * (100 - percent) / percent) + " left");
  parts.push_back(std::to_string(counts.lines) + " lines");
  std::snprintf(text, sizeof text, "%.1f MB", megabytes);
  parts.emplace_back(text);
  std::snprintf(text, sizeof text, "%.1f MB/s", seconds > 0 ? megabytes / seconds : 0.0);
  parts.emplace_back(text);
  parts.push_back(elapsed);
  // A bar of up to 20 columns when there is room, then the figures that fit.
  std::lock_guard lock(StandardError());
  // The bar takes a quarter of the usable width, at most 20 columns: 79 / 4 gives 19 on a terminal
  // of 80, and 39 / 4 gives 9 on one of 40.
  DrawFitted(Bar(percent, std::min<size_t>(20, size_t(std::max(TerminalWidth() - 1, 10)) / 4)),
             parts);
}

void EndProgressLine() {
  std::lock_guard lock(StandardError());
  EndBar();
  std::fflush(stderr);
}

void Report::finish() {
  std::lock_guard lock(StandardError());
  EndBar();
}

// `sizes` is moved from first, so read_ and atWork_ take their length from sizes_. That works
// because sizes_ is declared before them, and members are initialized in order of declaration.
CallProgress::CallProgress(std::vector<int64_t> sizes, bool shown)
    : shown_(shown && isatty(STDERR_FILENO)),
      sizes_(std::move(sizes)),
      read_(sizes_.size(), 0),
      atWork_(sizes_.size()) {
  for (const int64_t size : sizes_) total_ += size;
}

// `file` is an index into the sizes given to the constructor. The forced draw shows a new name at
// once, even within 100 ms of the last draw.
void CallProgress::started(size_t file, const std::string& name) {
  if (!shown_) return;
  std::lock_guard lock(StandardError());
  atWork_[file] = name;
  draw(true);
}

void CallProgress::read(size_t file, int64_t bytes) {
  if (!shown_) return;
  std::lock_guard lock(StandardError());
  // `bytes` is the total read so far, not an increment. Capping it keeps a FILE from counting for
  // more than its share of total_, and one of unknown size stays at 0.
  read_[file] = std::min(bytes, sizes_[file]);
  draw(false);
}

// The full size is entered even if less was read, so that a FILE that stopped early does not hold
// the bar below 100 percent. Call it once for each FILE, since ended_ counts the calls.
void CallProgress::ended(size_t file) {
  if (!shown_) return;
  std::lock_guard lock(StandardError());
  read_[file] = sizes_[file];
  atWork_[file].clear();
  ++ended_;
  draw(true);
}

void CallProgress::finish() {
  if (!shown_) return;
  std::lock_guard lock(StandardError());
  EndBar();
}

// The caller holds StandardError(), which also guards the counters read here. A draw skipped for
// being too soon loses nothing: read_ keeps the figures and the next draw sums them afresh.
void CallProgress::draw(bool now) {
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - drawnAt_ < std::chrono::milliseconds(100)) return;
  drawnAt_ = at;
  int64_t read = 0;
  for (const int64_t bytes : read_) read += bytes;
  // With no known sizes the share of FILEs ended stands in: 1 of 4 gives 25 percent. The lower
  // bound of 1 avoids dividing by zero when there are no FILEs.
  const int percent = total_ > 0 ? int(std::clamp<int64_t>(read * 100 / total_, 0, 100))
                                 : int(ended_ * 100 / std::max<size_t>(sizes_.size(), 1));
  const double seconds = std::chrono::duration<double>(at - started_).count();
  std::vector<std::string> parts = {std::to_string(ended_) + " of " +
                                    std::to_string(sizes_.size()) + " FILEs"};
  char text[64];
  std::snprintf(text, sizeof text, "%3d%%", percent);
  parts.emplace_back(text);
  // After 30 s at 25 percent the estimate is 30 * 75 / 25 = 90 s. A percentage of 0 would divide
  // by zero.
  if (percent > 0 && percent < 100 && seconds > 0)
    parts.push_back(Duration(seconds * (100 - percent) / percent) + " left");
  std::snprintf(text, sizeof text, "%.1f MB", double(read) / 1e6);
  parts.emplace_back(text);
  // All names form a single part, so they are shown together or not at all, and being last they
  // are dropped first.
  std::string atWork;
  for (const std::string& name : atWork_) {
    if (!name.empty()) atWork += (atWork.empty() ? "at work: " : ", ") + Escaped(name);
  }
  if (!atWork.empty()) parts.push_back(atWork);
  DrawFitted(Bar(percent, std::min<size_t>(20, size_t(std::max(TerminalWidth() - 1, 10)) / 4)),
             parts);
}

std::string Escaped(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // Without the unsigned type, bytes from 0x80 up could compare as negative and be escaped. As
    // it is they pass unchanged, which leaves UTF-8 text readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

namespace {

using Json = nlohmann::ordered_json;

// A JSON text of `value` on one line; a byte that begins no UTF-8 character is written as U+FFFD.
std::string Dumped(const Json& value) {
  // The indent of -1 keeps the text on one line. The replace handler matters because the library's
  // default throws on invalid UTF-8, which file names may contain.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool IsUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT works with 32-bit indexes, so at most INT32_MAX bytes are examined. A longer text is
  // reported as no UTF-8, because the last line then compares unequal.
  const auto length = int32_t(std::min<size_t>(text.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return size_t(length) == text.size();
}

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes become four digits of 6 bits, with = for what is lacking: "Hi" makes the group
    // 0x486900 and is written as SGk=.
    uint32_t group = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    text += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return text;
}

// `key`: the name, and beside it `key_bytes`, its base64, for a name that is no UTF-8: the name
// as the file system holds it.
void PutName(Json& object, const std::string& key, const std::string& name) {
  object[key] = name;
  // Dumped() replaces broken bytes, so two different names could look alike in the output; the
  // base64 keeps them apart.
  if (!IsUtf8(name)) object[key + "_bytes"] = Base64(name);
}

// Seconds to the millisecond, as a number.
Json Seconds(double seconds) {
  // The conversion to floating point comes before the division, which would otherwise drop the
  // fraction: 0.41237 becomes 412 and then 0.412, not 0.
  return Json::number_float_t(std::llround(seconds * 1000)) / 1000;
}

// Every error has its code (0 where no file access failed), its text and its detail (empty where
// there is none).
Json ErrorJson(const Summary::Failure& failure) {
  return {{"code", failure.code}, {"text", failure.text}, {"detail", failure.detail}};
}

Json Head(const std::string& command, const std::string& input) {
  Json head = {{"command", command}};
  PutName(head, "input", input);
  return head;
}

// The figures that end an object: the lines, the bytes and the seconds.
void PutFigures(Json& object, int64_t lines, int64_t bytes, double seconds) {
  object["lines"] = lines;
  object["bytes"] = bytes;
  object["seconds"] = Seconds(seconds);
}

// `object`'s members after its first, as they stand within it: written after what the object's
// start streamed.
std::string MembersAfterStart(const Json& object) {
  // {"lines":3} becomes ,"lines":3} and the empty object, two characters long, becomes just the
  // closing brace, without a comma.
  const std::string text = Dumped(object);
  return text.size() > 2 ? "," + text.substr(1) : "}";
}

}  // namespace

std::string JsonString(const std::string& text) {
  return Dumped(Json(text));
}

// Cuts the closing brace off a complete object and opens the list instead, so the result is valid
// JSON only once json() has ended it.
std::string Summary::jsonUpToShown() const {
  Json head = Head(command, input);
  head["files"] = Json::array();
  const std::string text = Dumped(head);
  return text.substr(0, text.size() - 1) + ",\"shown\":[";
}

std::string Summary::json() const {
  // This case comes before the others because the head is already written: command and input must
  // not appear again. The bracket closes the list, and a failure that came midway still yields a
  // complete object, with the error in place of the figures.
  if (shownStreamed) {
    Json end = Json::object();
    if (failure) {
      end["error"] = ErrorJson(*failure);
    } else {
      PutFigures(end, lines, bytes, seconds);
    }
    return "]" + MembersAfterStart(end);
  }
  Json json = Head(command, input);
  if (!passedOver.empty()) {
    json["passed_over"] = passedOver;
    return Dumped(json);
  }
  if (failure) {
    json["error"] = ErrorJson(*failure);
    return Dumped(json);
  }
  // The reference is good only until another member is added to `json`: ordered_json keeps members
  // in a vector, which may move them.
  Json& written = json["files"] = Json::array();
  for (const engine::FileWritten& file : files) {
    Json entry = Json::object();
    PutName(entry, "name", file.name);
    entry["lines"] = file.lines;
    if (file.appended) entry["appended"] = true;
    written.push_back(std::move(entry));
  }
  if (!list.empty()) {
    PutName(json, "list", list);
    json["list_entries"] = listEntries;
  }
  if (command == "lines") json["shown"] = Json::array();
  if (command == "preview") {
    json["preview"] = preview;
    json["size"] = size;
  }
  // The positions in the array carry the meaning, so whoever fills `offered` must keep this order.
  if (offered) {
    json["stage"] = stage;
    json["sort_date"] = (*offered)[0];
    json["sort_id"] = (*offered)[1];
    json["extract"] = (*offered)[2];
  }
  PutFigures(json, lines, bytes, seconds);
  return Dumped(json);
}

namespace {

struct CallCounts {
  int64_t done = 0, failed = 0, passedOver = 0, lines = 0, bytes = 0;
};

// Passed over is tested before failed, as in json(), and each FILE lands in exactly one count, so
// the three add up to the number of files. The pointers must not be null.
CallCounts Counted(const std::vector<const Summary*>& files) {
  CallCounts counts;
  for (const Summary* file : files) {
    if (!file->passedOver.empty()) {
      ++counts.passedOver;
    } else if (file->failure) {
      ++counts.failed;
    } else {
      ++counts.done;
      counts.lines += file->lines;
      counts.bytes += file->bytes;
    }
  }
  return counts;
}

}  // namespace

namespace {

// The call's own object: its FILEs done, failed and passed over, and the figures of those done.
Json CallObject(const std::string& command, const std::vector<const Summary*>& files,
                double seconds) {
  const CallCounts c = Counted(files);
  Json call = {{"command", command},
               {"files", files.size()},
               {"done", c.done},
               {"failed", c.failed},
               {"passed_over", c.passedOver}};
  PutFigures(call, c.lines, c.bytes, seconds);
  return call;
}

}  // namespace

std::string CallJson(const std::string& command, const std::vector<const Summary*>& files,
                     double seconds) {
  return Dumped(Json{{"call", CallObject(command, files, seconds)}});
}

std::string UsageErrorJson(const std::string& command, const std::string& error,
                           const std::string& usage) {
  // The empty list of FILEs makes every count zero, so a refused call has the same members as one
  // that ran, plus its error.
  Json call = CallObject(command, {}, 0);
  call["error"] = ErrorJson(Summary::Failure{0, error, usage});
  return Dumped(Json{{"call", std::move(call)}});
}

std::string CallLine(const std::vector<const Summary*>& files, double seconds) {
  const CallCounts c = Counted(files);
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  std::string line =
      "all: " + std::to_string(c.done) + " of " + std::to_string(files.size()) + " FILEs done";
  if (c.failed > 0) line += ", " + std::to_string(c.failed) + " failed";
  if (c.passedOver > 0) line += ", " + std::to_string(c.passedOver) + " passed over";
  return line + "; " + std::to_string(c.lines) + (c.lines == 1 ? " line" : " lines") + ", " + time;
}

std::string Summary::line() const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", this->seconds);
  if (command == "find")
    return "done: " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " found, " +
           seconds;
  const auto appended =
      std::count_if(files.begin(), files.end(), [](const auto& file) { return file.appended; });
  // An entry that was appended to is not counted as written: three entries with one appended give
  // "2 files written, 1 appended to".
  const auto made = int64_t(files.size()) - appended;
  std::string text = std::to_string(made) + (made == 1 ? " file" : " files") + " written, " +
                     (appended > 0 ? std::to_string(appended) + " appended to, " : "") +
                     std::to_string(lines) + (lines == 1 ? " line" : " lines") + " read, " +
                     seconds;
  if (!list.empty() && command != "stage") {
    text += "; list " + list + ", " + std::to_string(listEntries) + " entries";
  }
  return "done: " + text;
}

}  // namespace logsifter::batch
