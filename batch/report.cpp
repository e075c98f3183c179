#include "batch/report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/texts.h"

namespace batch {

Report::Report(std::string file, bool quiet)
    : file_(std::move(file)), quiet_(quiet), terminal_(isatty(STDERR_FILENO)) {}

void Report::note(const std::string& text) {
  if (!quiet_) write(text);
}

void Report::write(const std::string& text) {
  endBar();
  // A message that names the file already is not given its name twice.
  const bool named = text.starts_with(file_ + ": ");
  std::fprintf(stderr, "logsifter-batch: %s%s\n", named ? "" : Escaped(file_ + ": ").c_str(),
               Escaped(text).c_str());
}

void Report::progress(const logsifter::engine::Counts& counts, int64_t size,
                      const std::string& elapsed) {
  if (quiet_) return;
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const double megabytes = double(counts.bytes) / 1e6;
  const int percent = std::clamp(logsifter::ProgressPercent(counts.bytes, size), 0, 100);
  const std::string bar =
      std::string(size_t(percent / 5), '#') + std::string(size_t(20 - percent / 5), ' ');
  char line[256];
  std::snprintf(line, sizeof line, "[%s] %3d%%  %.1f MB  %d lines  %.1f MB/s  %s", bar.c_str(),
                percent, megabytes, counts.lines, seconds > 0 ? megabytes / seconds : 0.0,
                elapsed.c_str());
  pending_ = line;
  if (terminal_) {
    std::fprintf(stderr, "\r%s", pending_.c_str());
    std::fflush(stderr);
    drawn_ = true;
    pending_.clear();
  } else if (!reported_ || now - lastLine_ >= std::chrono::seconds(5)) {
    flushProgress();
  }
}

void Report::finish() {
  if (!pending_.empty()) flushProgress();
  endBar();
}

void Report::endBar() {
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

void Report::flushProgress() {
  std::fprintf(stderr, "%s\n", pending_.c_str());
  pending_.clear();
  reported_ = true;
  lastLine_ = std::chrono::steady_clock::now();
}

std::string Escaped(const std::string& text) {
  std::string shown;
  for (const char c : text) {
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

// A JSON string. Bytes that are no UTF-8 (names come from the log) are written as the code points
// of the same value.
std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80           ? 1
                    : (byte >> 5) == 0x6  ? 2
                    : (byte >> 4) == 0xE  ? 3
                    : (byte >> 3) == 0x1E ? 4
                                          : 0;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        length = 0;
    }
    char escaped[8];
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += char(byte);
    } else if (byte < 0x20 || byte == 0x7F || length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      json += escaped;
    } else {
      json.append(text, i, length);
      i += length - 1;
    }
  }
  return json + "\"";
}

}  // namespace

std::string Summary::json() const {
  std::string json =
      "{\"command\":" + JsonString(command) + ",\"input\":" + JsonString(input) + ",\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    json += (i ? "," : "") + std::string("{\"name\":") + JsonString(files[i].name) +
            ",\"lines\":" + std::to_string(files[i].lines) + "}";
  }
  json += "]";
  if (!list.empty()) {
    json += ",\"list\":" + JsonString(list) + ",\"listEntries\":" + std::to_string(listEntries);
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", this->seconds);
  return json + ",\"lines\":" + std::to_string(lines) + ",\"seconds\":" + seconds + "}";
}

}  // namespace batch
