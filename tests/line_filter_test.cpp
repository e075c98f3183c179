// Every line a filter matches, numbered as grep -n numbers it: the same lines and bytes whatever
// the threads, the stretches a line crosses, its ends (CR, 0x1A, none at the file's end) or the
// file's compression; a stop ends a find, a wrong expression is refused, a line of more than the
// bound is given cut.
#include "engine/line_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/date_starts.h"
#include "engine/engine.h"
#include "engine/line_index.h"
#include "records/system/file_access_error.h"
#include "tests/test_files.h"

namespace {

namespace engine = logsifter::engine;

// What grep -n prints for `options` and `text` in `file`.
std::string GrepOf(const std::string& options, const std::string& text, const std::string& file) {
  const std::string command = "LC_ALL=C.UTF-8 " + std::string(GREP_PROGRAM) + " -n -a " + options +
                              " -e '" + text + "' '" + file + "'";
  std::string output;
  FILE* grep = popen(command.c_str(), "r");
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, grep)) > 0;) output.append(buffer, n);
  pclose(grep);
  return output;
}

// The find's lines in grep -n's form; each line's offset is checked against `plain`, the file's
// text.
std::string FindOf(const std::string& file, const engine::Filter& filter, size_t threads,
                   const std::string& plain) {
  std::string output;
  const std::atomic<bool> stop{false};
  engine::FindLines(
      file, filter, stop,
      [&](const engine::FoundLine& line) {
        output += std::to_string(line.number) + ":" + std::string(line.text) + "\n";
        // Where it begins in the text, as its offset tells it again.
        if (line.number % 7 == 0) {
          EXPECT_EQ(engine::LineAt(plain, line.offset, line.text.size() + 1), line.text);
        }
      },
      {}, threads);
  return output;
}

// A few MiB of lines of every length and end: lines that cross the stretches a thread takes, one
// of more than a MiB, empty ones, a CR alone, a 0x1A inside a line and at its start, UTF-8 and
// Latin-1 bytes, no break at the end.
std::string AwkwardLog() {
  std::string log;
  for (int i = 0; i < 40000; ++i) {
    const std::string key = "K" + std::to_string(100000 + i % 977);
    switch (i % 9) {
      case 0:
        log += key + ",2020-08-12,plain line " + std::to_string(i) + "\r\n";
        break;
      case 1:
        log += "\n";
        break;
      case 2:
        log += key +
               ",2020-08-13,\x1A"
               "after a mark\n";
        break;
      case 3:
        log += "\x1A" + key + ",at its start\r\n";
        break;
      case 4:
        log += key + ",über Straße ÜBER\n";
        break;
      case 5:
        log += key + ",latin \xE9t\xE9 \xFF\r\n";
        break;
      case 6:
        log += key + ",a lone \r in it\n";
        break;
      case 7:
        log += key + "," + std::string(size_t(i % 3000), 'x') + "needle\n";
        break;
      default:
        log += key + ",2020-08-14,needle and NEEDLE\r\n";
        break;
    }
    if (i == 20000) log += "K999999," + std::string(1536 * 1024, 'y') + "needle at the end\n";
  }
  return log + "K100001,needle without its break";
}

TEST(LineFilter, EveryLineAFilterMatchesIsGrepsWhateverTheThreadsAndTheCompression) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  testing_files::WriteBytes(log, AwkwardLog());
  ASSERT_EQ(std::system(("gzip -k " + log).c_str()), 0);
  struct Case {
    engine::Filter filter;
    const char* grepOptions;
  };
  const std::vector<Case> cases = {
      {{"needle", false, true}, "-F"},
      {{"K100417,", false, true}, "-F"},
      {{"NEEDLE", false, false}, "-F -i"},
      {{"ÜBER", false, false}, "-F -i"},
      {{"^K1000[0-9]{2},2020-08-1[24]", true, true}, "-E"},
      {{"break$", true, true}, "-E"},
      {{"y+needle", true, true}, "-E"},
      // Expressions a prefilter's texts tell the lines of, and those it cannot.
      {{"(needle|NEEDLE) and", true, true}, "-E"},
      {{"K1000[0-9]{2},2020-08-1[34]", true, true}, "-E"},
      {{"PLAIN L.NE [0-9]+", true, false}, "-E -i"},
      {{"K1000[0-9][0-9],2020-08-1[24],", true, true}, "-E"},
      {{"^$", true, true}, "-E"},
      {{"ber str", true, false}, "-E -i"},
      {{"^K1000", true, true}, "-E"},
      {{"K10041[0-9],", true, true}, "-E"},
      {{"k10041[0-9],", true, false}, "-E -i"},
      {{"[0-9],needle", true, true}, "-E"},
      {{"lone .+ in it$", true, true}, "-E"},
      {{"", false, true}, "-F"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE("sought: " + test.filter.text);
    const std::string expected = GrepOf(test.grepOptions, test.filter.text, log);
    ASSERT_FALSE(expected.empty());
    for (const size_t threads : {1u, 3u, 8u}) {
      EXPECT_EQ(FindOf(log, test.filter, threads, log), expected) << threads << " threads";
    }
    EXPECT_EQ(FindOf(log + ".gz", test.filter, 0, log), expected) << "compressed";
  }
}

TEST(LineFilter, AStopEndsAFindAndAWrongExpressionIsRefused) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  testing_files::WriteBytes(log, AwkwardLog());
  const std::atomic<bool> stopped{true};
  EXPECT_THROW(engine::FindLines(log, {"needle"}, stopped, [](const engine::FoundLine&) {}),
               engine::Stopped);
  const std::atomic<bool> going{false};
  try {
    engine::FindLines(log, {"(unclosed", true}, going, [](const engine::FoundLine&) {});
    ADD_FAILURE() << "a wrong expression was taken";
  } catch (const logsifter::records::FileAccessError& failure) {
    EXPECT_EQ(failure.code(), logsifter::records::code::kInvalidData);
    EXPECT_NE(failure.detail().find("(unclosed"), std::string::npos) << failure.detail();
    EXPECT_EQ(failure.detail().find("(?m)"), std::string::npos) << failure.detail();
  }
  EXPECT_FALSE(engine::FilterProblem({"(unclosed", true}).empty());
  EXPECT_TRUE(engine::FilterProblem({"(unclosed", false}).empty());
}

// A line longer than the bound is matched and given on its first LongestFoundLine bytes, and the
// lines after it keep their numbers.
TEST(LineFilter, ALineLongerThanTheBoundIsGivenCut) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  testing_files::WriteBytes(log, "first needle\n" + std::string("needle") +
                                     std::string(engine::LongestFoundLine, 'z') +
                                     "\nlast needle\n");
  std::vector<std::pair<int64_t, bool>> found;
  size_t longest = 0;
  const std::atomic<bool> going{false};
  engine::FindLines(log, {"needle"}, going, [&](const engine::FoundLine& line) {
    found.emplace_back(line.number, line.cut);
    longest = std::max(longest, line.text.size());
  });
  EXPECT_EQ(found, (std::vector<std::pair<int64_t, bool>>{{1, false}, {2, true}, {3, false}}));
  EXPECT_EQ(longest, engine::LongestFoundLine);
  // A line of exactly the bound is whole.
  testing_files::WriteBytes(log, "x\n" + std::string("needle") +
                                     std::string(engine::LongestFoundLine - 6, 'z') + "\nlast\n");
  found.clear();
  engine::FindLines(log, {"needle"}, going, [&](const engine::FoundLine& line) {
    found.emplace_back(line.number, line.cut);
  });
  EXPECT_EQ(found, (std::vector<std::pair<int64_t, bool>>{{2, false}}));
}

}  // namespace

namespace {

// A key's lines are those whose ID key (characters 1 to 24) is the text, a date's those whose
// record date is: the text elsewhere in a line does not count.
TEST(LineFilter, TheLinesOfAKeyOrADateAreThoseWhoseFieldItIs) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  testing_files::WriteBytes(log,
                            "KTQRZ-HNB0417,2020-08-12,one\r\n"
                            "KTQRZ-HNB0418,2020-08-12,says KTQRZ-HNB0417,2020-08-12\r\n"
                            "KTQRZ-HNB0417,2020-08-13,two\r\n"
                            "KTQRZ-HNB0417,2020-08-12\r\n");
  const auto numbers = [&](const engine::Filter& filter) {
    std::vector<int64_t> found;
    const std::atomic<bool> going{false};
    engine::FindLines(log, filter, going,
                      [&](const engine::FoundLine& line) { found.push_back(line.number); });
    return found;
  };
  using Field = engine::Filter::Field;
  EXPECT_EQ(numbers({.text = "KTQRZ-HNB0417,2020-08-12", .field = Field::kKey}),
            (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(numbers({.text = "2020-08-12", .field = Field::kDate}),
            (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(numbers({.text = "2020-08-1", .field = Field::kDate}), std::vector<int64_t>{});
}

// In either case a text's letters match as Unicode folds them: the Kelvin sign is a k, the long s
// an s, and no other character beyond ASCII folds to a letter of ASCII.
TEST(LineFilter, InEitherCaseLettersMatchAsUnicodeFoldsThem) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  testing_files::WriteBytes(log, "a \u212Aelvin\nMISS\nthe \u017Fun\nNEEDLE\nn\u00C9edle\n");
  const auto numbers = [&](const std::string& text) {
    std::vector<int64_t> found;
    const std::atomic<bool> going{false};
    engine::FindLines(log, {.text = text, .matchCase = false}, going,
                      [&](const engine::FoundLine& line) { found.push_back(line.number); });
    return found;
  };
  EXPECT_EQ(numbers("kelvin"), std::vector<int64_t>{1});
  EXPECT_EQ(numbers("sun"), std::vector<int64_t>{3});
  EXPECT_EQ(numbers("needle"), std::vector<int64_t>{4});
  EXPECT_EQ(numbers("MiSs"), std::vector<int64_t>{2});
  // An expression in either case looks for no text first that a Kelvin sign or a long s stands
  // for.
  const auto matching = [&](const std::string& expression) {
    std::vector<int64_t> found;
    const std::atomic<bool> going{false};
    engine::FindLines(log, {.text = expression, .regex = true, .matchCase = false}, going,
                      [&](const engine::FoundLine& line) { found.push_back(line.number); });
    return found;
  };
  EXPECT_EQ(matching("kel+vin"), std::vector<int64_t>{1});
  EXPECT_EQ(matching("the sun$"), std::vector<int64_t>{3});
  EXPECT_EQ(matching("^needle$|^MISS"), (std::vector<int64_t>{2, 4}));
}

}  // namespace

namespace {

// A find goes on from where the one before ended, as its file grows: the line it ended in found
// again whole, the lines after it numbered on; the same from a compressed file's text.
TEST(LineFilter, AFindGoesOnFromWhereItEndedAsTheFileGrows) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  const std::string whole = AwkwardLog() + "ending it\nneedle last\n";
  const std::string before = whole.substr(0, whole.size() / 2 + 3);
  const auto find = [&](const std::string& file, engine::LinePlace from,
                        std::vector<std::string>& lines) {
    const std::atomic<bool> going{false};
    return engine::FindLines(
        file, {"needle"}, going,
        [&](const engine::FoundLine& line) {
          lines.push_back(std::to_string(line.number) + ":" + std::string(line.text));
        },
        {}, 4, from);
  };
  std::vector<std::string> expected;
  testing_files::WriteBytes(log, whole);
  find(log, {}, expected);
  testing_files::WriteBytes(log, before);
  std::vector<std::string> found;
  const engine::FindEnd first = find(log, {}, found);
  EXPECT_EQ(first.next.lines, int64_t(std::count(before.begin(), before.end(), '\n')));
  EXPECT_EQ(first.next.at, int64_t(before.rfind('\n') + 1));
  // The line the find ended in is found again whole.
  std::erase_if(found, [&](const std::string& line) {
    return std::stoll(line.substr(0, line.find(':'))) > first.next.lines;
  });
  testing_files::WriteBytes(log, whole);
  find(log, first.next, found);
  EXPECT_EQ(found, expected);
  ASSERT_EQ(std::system(("gzip -kf " + log).c_str()), 0);
  std::vector<std::string> rest;
  find(log + ".gz", first.next, rest);
  EXPECT_EQ(rest,
            std::vector<std::string>(expected.end() - std::ptrdiff_t(rest.size()), expected.end()));
  EXPECT_FALSE(rest.empty());
}

}  // namespace

namespace {

// The lines of a log whose dates run from `dates`, each `run` lines long in turn.
std::string DatedLog(const std::vector<std::pair<const char*, int64_t>>& dates) {
  std::string log;
  int64_t n = 0;
  for (const auto& [date, lines] : dates) {
    for (int64_t i = 0; i < lines; ++i)
      log += "KTQRZ-HNB" + std::to_string(1000 + ++n % 7) + "," + date + ",x\n";
  }
  return log;
}

// Where the record dates begin: at their lines in a log in date order, every change within a
// step included; at the steps where dates are mixed.
TEST(DateStarts, ALogInDateOrderHasEachDatesFirstLineAndAMixedOneItsSteps) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  const int64_t step = engine::LineIndex::IndexStep;
  const std::atomic<bool> going{false};
  const auto startsOf = [&](size_t mostExact) {
    engine::LineIndex index(log);
    index.extend(going);
    return engine::DateStartsOf(index, going, mostExact);
  };
  using Starts = std::vector<engine::DateStart>;
  testing_files::WriteBytes(log, DatedLog({{"2020-08-12", step + 10},
                                           {"2020-08-13", 5},
                                           {"2020-08-14", 2 * step},
                                           {"2020-08-15", 1}}));
  EXPECT_EQ(startsOf(256), (Starts{{1, "2020-08-12"},
                                   {step + 11, "2020-08-13"},
                                   {step + 16, "2020-08-14"},
                                   {3 * step + 16, "2020-08-15"}}));
  // Too many changes to read their steps: told at the steps that show them.
  EXPECT_EQ(
      startsOf(0),
      (Starts{{1, "2020-08-12"}, {2 * step + 1, "2020-08-14"}, {3 * step + 16, "2020-08-15"}}));
  std::string mixed;
  for (int64_t line = 1; line <= 3 * step; ++line)
    mixed += std::string("KTQRZ-HNB0417,") + (line % 2 ? "2020-08-12" : "2020-08-13") + ",x\n";
  testing_files::WriteBytes(log, mixed);
  EXPECT_EQ(startsOf(256), (Starts{{1, "2020-08-12"}, {3 * step, "2020-08-13"}}))
      << "mixed: at the lines looked at, not at each of thousands of changes";
  testing_files::WriteBytes(log + ".gz", "");
  ASSERT_EQ(std::system(("gzip -kf " + log).c_str()), 0);
  engine::LineIndex compressed(log + ".gz");
  compressed.extend(going);
  EXPECT_EQ(engine::DateStartsOf(compressed, going), Starts{}) << "its steps are not read at once";
}

// A line longer than a find holds is found by a text anywhere in it, whatever stretches it crosses
// and the threads: numbered as grep numbers it, given on its first LongestFoundLine bytes, cut.
TEST(LineFilter, ALineLongerThanAFindHoldsIsFoundByATextAnywhereInIt) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  const size_t longest = engine::LongestFoundLine;
  testing_files::WriteBytes(log, "first\n" + std::string(longest + 3000000, 'x') + "nee" + "dle" +
                                     std::string(1000, 'y') + "\nb needle\n" +
                                     std::string(longest + 10, 'z') + "\nNEEDLE c\n");
  for (const auto& [filter, grep] : std::vector<std::pair<engine::Filter, std::string>>{
           {{.text = "needle"}, "-F"}, {{.text = "NEEDLE", .matchCase = false}, "-F -i"}}) {
    const std::string numbers =
        GrepOf(grep + " -o", filter.text, log);  // one "N:needle" a hit, the line's number first
    std::vector<int64_t> expected;
    for (size_t at = 0; at < numbers.size(); at = numbers.find('\n', at) + 1)
      expected.push_back(std::stoll(numbers.substr(at)));
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    for (const size_t threads : {1u, 3u, 8u}) {
      std::vector<int64_t> found;
      std::vector<size_t> sizes;
      const std::atomic<bool> going{false};
      engine::FindLines(
          log, filter, going,
          [&](const engine::FoundLine& line) {
            found.push_back(line.number);
            sizes.push_back(line.text.size());
            EXPECT_EQ(line.cut, line.text.size() == longest) << line.number;
          },
          {}, threads);
      EXPECT_EQ(found, expected) << filter.text << ", " << threads << " threads";
      ASSERT_FALSE(sizes.empty());
      EXPECT_EQ(sizes.front(), longest);
    }
  }
}

}  // namespace
