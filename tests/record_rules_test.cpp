#include "records/rules/record_rules.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/input.h"
#include "records/bytes/byte_scan.h"
#include "records/bytes/content_hash.h"
#include "records/bytes/utf8.h"
#include "records/names/output_names.h"
#include "records/system/file_access_error.h"

namespace records = logsifter::records;

namespace {

struct FieldCase {
  std::string line;
  std::string key;
  std::string date;
  bool clean;
};

TEST(RecordRules, FieldsAreTakenByPosition) {
  const std::string korean = "\xEA\xB0\x80";     // one UTF-16 unit, three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const std::vector<FieldCase> cases = {
      {"KTQRZ-HNB0417,2020-08-12,rest", "KTQRZ-HNB0417,2020-08-12", "2020-08-12", false},
      {"", "", "", false},
      {"MTQRZ-HNB0417,2020-0", "MTQRZ-HNB0417,2020-0", "2020-0", true},
      {"ABCDEFGHIJKLM,Null", "ABCDEFGHIJKLM,Null", "Null", false},
      {"short", "short", "", false},
      {"m lower", "m lower", "", false},
      {" M", " M", "", false},
      {"M", "M", "", true},
      {korean + "BCDEFGHIJKLM,2020-08-12,x", korean + "BCDEFGHIJKLM,2020-08-12", "2020-08-12",
       false},
      {"ABCDEFGHIJKL" + korean + ",2020-08-1" + korean + "tail",
       "ABCDEFGHIJKL" + korean + ",2020-08-1" + korean, "2020-08-1" + korean, false},
      // A character outside the plane counts two; a cut through it leaves a replacement.
      {"ABCDEFGHIJKLMNOPQRSTUVW" + emoji, "ABCDEFGHIJKLMNOPQRSTUVW\xEF\xBF\xBD",
       "OPQRSTUVW\xEF\xBF\xBD", false},
      // Invalid bytes count one character each and read as U+FFFD.
      {"\xFF"
       "BCDEFGHIJKLM,2020-08-12",
       "\xEF\xBF\xBD"
       "BCDEFGHIJKLM,2020-08-12",
       "2020-08-12", false},
  };
  std::string scratch;
  for (const FieldCase& c : cases) {
    EXPECT_EQ(records::RecordKey(c.line, {}, scratch), c.key) << c.line;
    EXPECT_EQ(records::RecordDate(c.line, {}, scratch), c.date) << c.line;
    EXPECT_EQ(records::IsCleanRecord(c.line), c.clean) << c.line;
  }
}

TEST(RecordRules, SubstringRule) {
  std::string scratch;
  EXPECT_EQ(records::Utf16Substring("abcdef", {0}, {3}, scratch), "abc");
  EXPECT_EQ(records::Utf16Substring("abcdef", {-5}, {2}, scratch), "ab");
  EXPECT_EQ(records::Utf16Substring("abcdef", {7}, {3}, scratch), "");
  EXPECT_EQ(records::Utf16Substring("abcdef", {2}, {-1}, scratch), "");
  EXPECT_EQ(records::Utf16Substring("abcdef", {5}, {10}, scratch), "ef");
  // Wide characters, a pair of units, invalid bytes and runs of plain bytes longer than a scan
  // step.
  const std::pair<std::string, int64_t> lengths[] = {
      {"a\xEA\xB0\x80\xF0\x9F\x98\x80\xFF", 5},
      {std::string(40, 'a') + "\xEA\xB0\x80" + std::string(33, 'b') + "\xFF\xEA\xB0" + "c", 78},
      {"\xB0\xB0" + std::string(70, 'd') + "\xF0\x9F\x98\x80", 74},
  };
  for (const auto& [bytes, units] : lengths)
    EXPECT_EQ(records::Utf16Length(bytes).value, units) << bytes;
}

TEST(RecordRules, LengthCountsTheUnitsOfTheTextItDecodesTo) {
  // Texts of valid characters of every width, and texts with broken ones, of lengths around the
  // steps the bytes are checked in: a text's length is that of the text it decodes to, U+FFFD
  // for each byte of no valid character.
  const std::string valid[] = {"a",
                               ",",
                               "\xC3\xA9",
                               "\xEA\xB0\x80",
                               "\xEF\xBF\xBD",
                               "\xF0\x9F\x98\x80",
                               "\xF4\x8F\xBF\xBF",
                               "\xE0\xA0\x80"};
  const std::string broken[] = {
      "\xFF",     "\x80",     "\xE0\x80\x80", "\xED\xA0\x80",    "\xF4\x90\x80\x80",
      "\xC0\xAF", "\xEA\xB0", "\xF0\x9F",     "\xF0\x80\x80\x80"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = int(random() % 70); i > 0; --i) {
      text += round % 2 == 0 || random() % 16 != 0 ? valid[random() % std::size(valid)]
                                                   : broken[random() % std::size(broken)];
    }
    std::string scratch;
    int64_t units = 0;
    for (const unsigned char c : records::Utf16Substring(text, {1}, {int64_t(1) << 30}, scratch))
      units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    ASSERT_EQ(records::Utf16Length(text).value, units) << testing::PrintToString(text);
  }
}

TEST(RecordRules, LineEndsListTheUnitsOfEachLine) {
  // Texts of valid and broken characters between breaks, listed as a block: every break is an
  // entry, and an entry that does not say it is unsure gives the units of the bytes between it
  // and the entry before. Texts of valid characters are sure of every line but those in their last
  // bytes after a whole number of 32, which a pass over the whole text does not check; the
  // kernels of a processor without AVX2 are sure of none.
#if defined(__x86_64__)
  const bool quickKernels = records::HasAvx2();
#else
  const bool quickKernels = false;
#endif
  const std::string valid[] = {"a",    "\xC3\xA9", "\xEA\xB0\x80", "\xF0\x9F\x98\x80",
                               "\r\n", "\n",       "\r",           "\x1A"};
  const std::string broken[] = {
      "\xFF",     "\x80",     "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xC0\xAF", "\xEA\xB0", "\xF0\x9F"};
  std::mt19937 random(11);
  for (int round = 0; round < 4000; ++round) {
    // Texts of few wide lines are counted a line at a time, those of many in one pass.
    const bool allValid = round % 2 == 0;
    const bool fewWide = round % 4 >= 2;
    std::string text;
    for (int i = int(random() % 400); i > 0; --i) {
      if (fewWide && random() % 8 != 0) {
        text += random() % 6 == 0 ? "\r\n" : "a";
      } else {
        text += allValid || random() % 24 != 0 ? valid[random() % (random() % 3 == 0 ? 8 : 4)]
                                               : broken[random() % std::size(broken)];
      }
    }
    std::vector<records::LineEnd> ends(text.size() + 1);
    std::vector<records::UnitsAtEnd> units(text.size() + 1);
    const size_t count = records::ListLineEnds(text.data(), text.size(), ends.data());
    records::CountUnitsAtLineEnds(text.data(), text.size(), ends.data(), count, units.data());
    std::vector<uint32_t> breaks;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || text[i] == '\r' || text[i] == 0x1A) breaks.push_back(uint32_t(i));
    }
    breaks.push_back(uint32_t(text.size()));
    ASSERT_EQ(count, breaks.size()) << testing::PrintToString(text);
    const size_t checkedUpTo = text.size() / 32 * 32;
    for (size_t k = 0; k + 1 < count; ++k) {
      const size_t begin = k == 0 ? 0 : breaks[k - 1] + 1;
      const std::string_view line(text.data() + begin, breaks[k] - begin);
      ASSERT_EQ(ends[k].at(), breaks[k]);
      ASSERT_EQ(ends[k].highBefore(), !records::IsAscii(line.data(), line.size()));
      if (units[k].unsure()) {
        ASSERT_FALSE(quickKernels && allValid && breaks[k] < checkedUpTo)
            << testing::PrintToString(text) << k;
        continue;
      }
      const uint32_t before = k == 0 ? 0 : units[k - 1].units() + 1;
      ASSERT_EQ(int64_t(units[k].units() - before), records::Utf16Length(line).value)
          << testing::PrintToString(text) << " " << k;
    }
  }
}

TEST(RecordRules, TheNthLineFeedOfABlock) {
  // Blocks of LFs, CRs, letters and now and then an end mark, short and longer than the 64 bytes
  // a step takes: every n from 1 to past their count finds the LF a walk byte by byte finds, or
  // the end mark before it, and leaves the rest.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = int(random() % 300); i > 0; --i)
      text += random() % 500 == 0 ? '\x1A' : "\n\ra\xC3"[random() % 4];
    const size_t mark = std::min(text.find('\x1A'), text.size());
    std::vector<size_t> feeds;
    for (size_t i = 0; i < mark; ++i)
      if (text[i] == '\n') feeds.push_back(i);
    for (uint64_t n = 1; n <= feeds.size() + 2; ++n) {
      uint64_t left = n;
      const char* found = records::FindNthLineFeed(text.data(), text.size(), left);
      if (n <= feeds.size()) {
        ASSERT_EQ(found, text.data() + feeds[n - 1]) << testing::PrintToString(text) << n;
      } else {
        ASSERT_EQ(found, mark < text.size() ? text.data() + mark : nullptr);
        ASSERT_EQ(left, n - feeds.size());
      }
    }
  }
}

// The n-th LF whatever stands among them, an end mark too, at every n the steps of sixty-four
// bytes meet.
TEST(RecordRules, TheNthLineFeedIsFoundPastEndMarks) {
  std::mt19937 random(17);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = int(random() % 300); i > 0; --i)
      text +=
          "\n\r\x1A"
          "a"[random() % 4];
    std::vector<size_t> feeds;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') feeds.push_back(i);
    for (uint64_t n = 1; n <= feeds.size() + 1; ++n) {
      uint64_t left = n;
      const char* found = records::FindNthLineFeedOnly(text.data(), text.size(), left);
      if (n <= feeds.size()) {
        ASSERT_EQ(found, text.data() + feeds[n - 1]) << testing::PrintToString(text) << n;
      } else {
        ASSERT_EQ(found, nullptr);
        ASSERT_EQ(left, n - feeds.size());
      }
    }
  }
}

// The LFs of any text, an end mark among them too, counted at every offset and length the steps
// of sixty-four bytes meet.
TEST(RecordRules, LineFeedsAreCountedWhateverTheMarksAndTheAlignment) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = int(random() % 400); i > 0; --i)
      text +=
          "\n\r\x1A"
          "a\xC3"[random() % 5];
    const size_t from = text.empty() ? 0 : random() % text.size();
    const size_t size = text.size() - from;
    ASSERT_EQ(records::CountLineFeeds(text.data() + from, size),
              size_t(std::count(text.begin() + std::ptrdiff_t(from), text.end(), '\n')))
        << testing::PrintToString(text) << " from " << from;
  }
}

// A text is found where a find byte by byte finds it first, whatever its length and wherever it
// stands against the steps of thirty-two bytes, the block's end included.
TEST(RecordRules, ATextIsFoundWhereItFirstStands) {
  std::mt19937 random(13);
  for (int round = 0; round < 5000; ++round) {
    std::string block;
    for (int i = int(random() % 300); i > 0; --i) block += "ab\nA\xC3"[random() % 5];
    std::string text;
    for (int i = int(1 + random() % 6); i > 0; --i) text += "ab\nA\xC3"[random() % 5];
    if (round % 3 == 0 && block.size() > text.size())
      block.replace(random() % (block.size() - text.size()), text.size(), text);
    const size_t expected = std::string_view(block).find(text);
    const char* found = records::FindText(block.data(), block.size(), text);
    ASSERT_EQ(found ? size_t(found - block.data()) : std::string_view::npos, expected)
        << testing::PrintToString(block) << " " << testing::PrintToString(text);
  }
}

// A text in either case is found where a find of the lowered text in the lowered block finds it.
TEST(RecordRules, ATextInEitherCaseIsFoundWhereItFirstStands) {
  std::mt19937 random(19);
  const auto lowered = [](std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return text;
  };
  for (int round = 0; round < 5000; ++round) {
    std::string block;
    for (int i = int(random() % 300); i > 0; --i) block += "abAB\n@`\xC3"[random() % 8];
    std::string text;
    for (int i = int(1 + random() % 5); i > 0; --i) text += "ab@`"[random() % 4];
    if (round % 3 == 0 && block.size() > text.size())
      block.replace(random() % (block.size() - text.size()), text.size(), text);
    const size_t expected = lowered(block).find(text);
    const char* found = records::FindFoldedText(block.data(), block.size(), text);
    ASSERT_EQ(found ? size_t(found - block.data()) : std::string_view::npos, expected)
        << testing::PrintToString(block) << " " << testing::PrintToString(text);
  }
}

TEST(RecordRules, LengthReadsNothingOfTheBytesAfterAText) {
  // A page of continuation bytes, followed by a page that cannot be read: texts that end where
  // the readable page ends, and texts followed by bytes that would finish their last character,
  // count their own units only.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  auto* pages = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  std::memset(pages, 0x80, page);
  for (size_t characters = 1; characters <= 22; ++characters) {
    std::string text;
    for (size_t i = 0; i < characters; ++i) text += i % 3 == 0 ? "a" : "\xEA\xB0\x80";
    for (const bool cutShort : {false, true}) {
      // A character cut short decodes to one U+FFFD for each of its bytes.
      const std::string bytes = cutShort ? text.substr(0, text.size() - 1) : text;
      const int64_t units = int64_t(characters) + (cutShort && text.back() != 'a' ? 1 : 0) -
                            (cutShort && text.back() == 'a' ? 1 : 0);
      for (const size_t end : {page, page - 1, page - 31, page - 32, page - 33, page / 2}) {
        char* const at = pages + end - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        ASSERT_EQ(records::Utf16Length({at, bytes.size()}).value, units)
            << characters << " " << cutShort << " " << end;
        std::memset(at, 0x80, bytes.size());
      }
    }
  }
  munmap(pages, 2 * page);
}

TEST(RecordRules, DateFilesAndKeyFilePrefixes) {
  const struct {
    std::string name;
    bool dateFile;
    std::string prefix;
  } cases[] = {
      {"/logs/app.csv", false, ""},
      {"/logs/app.csv_2020-08-12.csv", true, "/logs/app.csv_"},
      // A folder's name tells nothing: no key file is made outside the date file's folder.
      {"/run_2020/app.csv", false, ""},
      {"/run_2020/app.csv_2020-08-12.csv", true, "/run_2020/app.csv_"},
      {"/logs/app_2019.csv_2020-08-12.csv", true, "/logs/app_"},
      {"/logs/app.csv_1999-01-01.csv", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records::IsDateFileName(c.name), c.dateFile) << c.name;
    EXPECT_EQ(records::KeyFilePrefix(c.name), c.prefix) << c.name;
  }
  EXPECT_EQ(records::KeyFileName("/logs/app.csv_", "KTQRZ-HNB0417,2020-08-12"),
            "/logs/app.csv_KTQRZ-HNB0417,2020-08-12.csv");
  EXPECT_EQ(records::DateFileName("/l/app.csv", "2020-08-12"), "/l/app.csv_2020-08-12.csv");
  EXPECT_EQ(records::NullFileName("/l/app.csv"), "/l/app.csv_Null.csv");
  EXPECT_EQ(records::DateListName("/l/app.csv"), "/l/app.csv_ClassDate.csv");
  EXPECT_EQ(records::IdListName("/l/a.csv_2020-01-01.csv"), "/l/a.csv_2020-01-01.csv_SortID.csv");
  EXPECT_EQ(records::NewFileName("/l/app.csv_New.csv"), "/l/app.csv_New.csv_New.csv");
  EXPECT_EQ(records::ErrFileName("/l/app.csv"), "/l/app.csv_Err.csv");
}

TEST(RecordRules, NamesRefuseSeparatorsColonsAndControlCharacters) {
  for (const std::string& value : std::vector<std::string>{
           "../../etc", "2020\\08\\12", "12:00:00", "/abs", std::string("a\0b", 3), "2020\n08",
           "\x1b]0;title\x07", "tab\there", "del\x7f"}) {
    EXPECT_TRUE(records::UnfitForName(value)) << value;
    EXPECT_THROW(logsifter::engine::RefuseIfUnfitForName(value, [] { return "the value"; }),
                 records::FileAccessError);
  }
  EXPECT_FALSE(records::UnfitForName("KTQRZ-HNB0417,2020-08-12"));
  EXPECT_FALSE(records::UnfitForName(".."));
}

}  // namespace

namespace {

// The hidden names are stored on disk: a journal left by an earlier version must be found under
// the name that version gave it, so these names never change.
TEST(RecordRules, TheHiddenNamesAreThoseEarlierVersionsGave) {
  namespace records = logsifter::records;
  const struct {
    std::string beside;
    const char* hash;
  } cases[] = {
      {"logs/app.csv_ClassDate.csv", "9d06f4d02620f79c"},
      {"app.csv_Null.csv", "e3fa3d1815d520b8"},
      {"/srv/day.csv_2020-08-12.csv", "cbc192f7e67e8336"},
      {"logs/a-name-longer-than-twenty-four-bytes_2020-08-12.csv_SortID.csv", "fe3aeb5f89b8351b"},
      {"\xED\x95\x9C.csv", "a38d976657e2a1e7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beside);
    const std::string folder = c.beside.substr(0, c.beside.rfind('/') + 1);
    const std::string hidden = folder + ".ls-" + c.hash + ".";
    EXPECT_EQ(records::TemporaryNameOf(c.beside), hidden + "tmp");
    EXPECT_EQ(records::JournalNameOf(c.beside), hidden + "jnl");
    EXPECT_EQ(records::LockNameOf(c.beside), hidden + "lck");
    EXPECT_EQ(records::TakenLogsNameOf(c.beside), hidden + "log");
    EXPECT_EQ(records::FormerNameOf(c.beside), hidden + "old");
  }
}

}  // namespace

namespace {

// A log's content hash given block by block, through the kernel the processor takes, is the hash
// of its bytes at once; its first and last bytes and its last line are told as they stand.
TEST(RecordRules, AContentHashGivenInBlocksIsTheHashOfTheWhole) {
  namespace records = logsifter::records;
  std::mt19937 random(7);
  std::string text(3 << 20, '\0');
  for (char& c : text) c = char(random() % 64 == 0 ? '\n' : 'a' + random() % 26);
  for (const size_t size : {size_t(0), size_t(1), size_t(63), size_t(240), size_t(241),
                            size_t(64 << 10), size_t((64 << 10) + 5), text.size()}) {
    for (const size_t block : {size_t(1) << 10, size_t(7) << 10, size_t(256) << 10}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in blocks of " + std::to_string(block));
      if (size > (256 << 10) && block < (7 << 10)) continue;
      const std::string_view whole(text.data(), size);
      records::ContentHash hash;
      hash.restart(42, true);
      for (size_t at = 0; at < size; at += block) {
        hash.add(text.data() + at, std::min(block, size - at));
      }
      EXPECT_EQ(hash.size(), int64_t(size));
      EXPECT_EQ(hash.whole(), records::ContentHashOf(whole, 42));
      EXPECT_EQ(hash.head(), records::ContentHashOf(whole.substr(0, records::kIdentityEdge)));
      const size_t tail = size - std::min(size, records::kIdentityEdge);
      EXPECT_EQ(hash.tail(), records::ContentHashOf(whole.substr(tail)));
      const size_t lineFeed = whole.rfind('\n');
      EXPECT_EQ(hash.bytesAfterLastLineFeed(), lineFeed == std::string_view::npos
                                                   ? std::optional<int64_t>(int64_t(size))
                                                   : std::optional<int64_t>(size - lineFeed - 1));
    }
  }
}

}  // namespace
