// Writes a deterministic test log: records of 30 dates x 2000 IDs, 100 to 280 bytes a line, some
// with Korean text, in chronological order or with dates interleaved: runs of 1 to 2000 lines of
// one date, the dates of the runs drawn at random, as in a log merged from several sources. With
// --text hangul the text fields are mostly Hangul, one of them quoted and holding a comma, as in
// the logs of this program's Korean users.
//
//   generate_log OUTPUT SIZE_MB [--interleaved] [--dates N] [--ids N] [--text hangul]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A small fixed generator, so every machine makes the same log.
struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

std::string Id(int n) {
  static const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  // Seven IDs in ten begin with the clean-record mark.
  std::string id(1, n % 10 < 7 ? 'M' : letters[n % 24]);
  uint64_t v = uint64_t(n) * 7919 + 13;
  for (int i = 0; i < 4; ++i) {
    id += letters[v % 24];
    v /= 24;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "-HNB%04d", n % 10000);
  return id + digits;
}

std::string Date(int day) {
  char date[32];
  std::snprintf(date, sizeof date, "2020-%02d-%02d", 8 + day / 28, 1 + day % 28);
  return date;
}

// A Hangul syllable, in UTF-8.
void AppendHangul(std::string& line, Random& random) {
  const unsigned syllable = 0xAC00 + unsigned(random.below(11172));
  line += char(0xE0 | (syllable >> 12));
  line += char(0x80 | ((syllable >> 6) & 0x3F));
  line += char(0x80 | (syllable & 0x3F));
}

// The fields after the date: a quoted Hangul text with a comma and a number in it, a Hangul word,
// a number.
void AppendHangulFields(std::string& line, Random& random) {
  line += '"';
  for (uint64_t i = 5 + random.below(35); i > 0; --i) AppendHangul(line, random);
  line += ", " + std::to_string(random.below(1000000)) + "\",";
  for (int i = 0; i < 12; ++i) AppendHangul(line, random);
  line += "," + std::to_string(random.below(999));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s OUTPUT SIZE_MB [--interleaved] [--dates N] [--ids N] [--text hangul]\n",
                 argv[0]);
    return 2;
  }
  const uint64_t target = uint64_t(std::atof(argv[2]) * 1024 * 1024);
  bool interleaved = false;
  int dates = 30;
  int ids = 2000;
  bool hangul = false;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--text") && i + 1 < argc) hangul = !std::strcmp(argv[++i], "hangul");
    if (!std::strcmp(argv[i], "--interleaved")) interleaved = true;
    if (!std::strcmp(argv[i], "--dates") && i + 1 < argc) dates = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--ids") && i + 1 < argc) ids = std::atoi(argv[++i]);
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::string> idTexts;
  for (int i = 0; i < ids; ++i) idTexts.push_back(Id(i));
  const char* korean[] = {"\xEC\x84\x9C\xEC\x9A\xB8", "\xEB\xB6\x80\xEC\x82\xB0",
                          "\xEC\xA0\x95\xEC\x83\x81", "\xEC\x98\xA4\xEB\xA5\x98"};
  Random random{0x9E3779B97F4A7C15ull};
  const uint64_t perDate = target / uint64_t(dates) + 1;
  uint64_t written = 0;
  std::string line;
  int runLeft = 0;
  int runDay = 0;
  while (written < target) {
    if (interleaved && runLeft-- == 0) {
      runLeft = int(random.below(2000));
      runDay = int(random.below(uint64_t(dates)));
    }
    const int day = interleaved ? runDay : std::min(dates - 1, int(written / perDate));
    line = idTexts[random.below(uint64_t(ids))];
    line += "," + Date(day) + ",";
    if (hangul) {
      AppendHangulFields(line, random);
      line += "\r\n";
      std::fwrite(line.data(), 1, line.size(), out);
      written += line.size();
      continue;
    }
    const size_t length = 100 + random.below(181) - 2;
    if (random.below(8) == 0) {
      line += korean[random.below(4)];
      line += ",";
    }
    while (line.size() < length) line += char('a' + random.below(26));
    line.resize(length);
    // A cut must not split a Korean character.
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
      line.pop_back();
    while (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
    written += line.size();
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
