/*
 * Checks the answers and status texts of ViewState without a window or a file: the tests call it
 * as a view would and compare what it says. A find, an index or a listing is begun, told of its
 * progress and then ended or stopped, and the order of these calls decides the next status. Finds
 * carry a number from their begin to their end, by which an end that comes too late is told apart.
 * Counts appear grouped as the settings from Grouped() ask.
 */
#include "main/view_state.h"

#include <gtest/gtest.h>

namespace logsifter {
namespace {

// Sets the separator itself, so that expected texts like "12,345" do not hang on the machine's
// settings.
RegionalSettings Grouped() {
  RegionalSettings settings;
  settings.thousandsSeparator = ",";
  return settings;
}

TEST(ViewState, AFindStartsAtTheLineMarkedWhileItShowsElseAtTheFirstShown) {
  const ViewState rules(Grouped());
  struct Case {
    toolkit::ViewPlace place;
    bool forwards;
    int64_t start;
    int64_t current;
  } cases[] = {
      {{100, 40, std::nullopt}, true, 100, 100},
      {{100, 40, std::nullopt}, false, 100, 100},
      {{100, 40, 120}, true, 121, 120},
      {{100, 40, 120}, false, 120, 120},
      {{100, 40, 139}, true, 140, 139},
      // Marked, but scrolled away from: the screen is where the user is.
      {{100, 40, 140}, true, 100, 100},
      {{100, 40, 99}, false, 100, 100},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.place.top) + "/" +
                             std::to_string(c.place.marked.value_or(0)) + (c.forwards ? "+" : "-");
    EXPECT_EQ(rules.findStart(c.place, c.forwards), c.start) << name;
    EXPECT_EQ(rules.currentLine(c.place), c.current) << name;
  }
  EXPECT_EQ(rules.findWrapsTo(50, true), 1);
  EXPECT_EQ(rules.findWrapsTo(1, true), std::nullopt);
  // Backwards, the wrap goes to the largest number there is, so the count of lines need not be
  // known.
  EXPECT_EQ(rules.findWrapsTo(50, false), std::numeric_limits<int64_t>::max());
}

TEST(ViewState, OnlyTheLastFindEndsAndSaysWhatItFound) {
  ViewState rules(Grouped());
  // Following is switched on so that the status shows its ending, and so that the find below can
  // be seen to switch it off.
  rules.scrolled(true);
  const int first = rules.findBegun("alpha");
  const int second = rules.findBegun("beta");
  EXPECT_FALSE(rules.findEnded(first, 5, {}, false, true)) << "a replaced find's end is dropped";
  rules.findLooked(12345);
  EXPECT_EQ(rules.status(), "   Finding: 12,345 lines looked at (Esc stops)   following the end");
  EXPECT_TRUE(rules.findEnded(second, 1234567, {}, true, true));
  EXPECT_FALSE(rules.following()) << "a line found leaves the end";
  EXPECT_EQ(rules.status(), "   Found at line 1,234,567 (on from the start: the end was passed)");
  rules.hitPastShown(1234567, 70000);
  EXPECT_EQ(rules.status(),
            "   Found at line 1,234,567 (on from the start: the end was passed): the hit, at "
            "character 70,000, lies past the part shown (Show whole line shows it)");
  EXPECT_FALSE(rules.findEnded(second, 9, {}, false, true)) << "ended once";

  EXPECT_TRUE(rules.findEnded(rules.findBegun("gamma"), std::nullopt, {}, false, false));
  EXPECT_EQ(rules.status(), "   Not found: \"gamma\"");
  const int stopped = rules.findBegun("delta");
  EXPECT_TRUE(rules.findStopped());
  EXPECT_FALSE(rules.findStopped());
  EXPECT_FALSE(rules.findEnded(stopped, 3, {}, false, true)) << "a stopped find says nothing more";
  EXPECT_EQ(rules.status(), "   Find stopped");

  const int date = rules.dateFindBegun("2020-09-01");
  EXPECT_TRUE(rules.dateFindEnded(date, std::nullopt, {}));
  EXPECT_EQ(rules.status(), "   No line of the date 2020-09-01");
  EXPECT_TRUE(rules.dateFindEnded(rules.dateFindBegun("2020-09-02"), 4000, {}));
  EXPECT_EQ(rules.status(), "   The date 2020-09-02 begins at line 4,000");
  // An error outweighs the missing line: the status tells the cause, not "Not found".
  EXPECT_TRUE(rules.findEnded(rules.findBegun("x"), std::nullopt, "Disk gone.", false, true));
  EXPECT_EQ(rules.status(), "   Cannot find: Disk gone.");
}

TEST(ViewState, TheIndexIsTakenOnWhenTheFileWasWrittenToOrChangedItsSize) {
  ViewState rules(Grouped());
  EXPECT_TRUE(rules.indexesOn(false, 0)) << "never indexed";
  rules.indexingBegun(1000);
  EXPECT_FALSE(rules.indexesOn(true, 2000)) << "one index at a time";
  // 500 of the 1,000 given to indexingBegun make 50 %.
  rules.indexedSoFar(2500, 500);
  EXPECT_EQ(rules.status(), "Indexing: 2,500 lines, 50 %");
  // A compressed file's text outgrows the file: no share is told.
  rules.indexedSoFar(9000, 5000);
  EXPECT_EQ(rules.status(), "Indexing: 9,000 lines");
  rules.indexEnded(1, true, {});
  EXPECT_EQ(rules.status(), "1 line");
  // The size compared with is the 1,000 given to indexingBegun, not the number of lines.
  EXPECT_FALSE(rules.indexesOn(false, 1000));
  EXPECT_TRUE(rules.indexesOn(false, 1001)) << "grown or cut";
  EXPECT_TRUE(rules.indexesOn(true, 1000)) << "rewritten in place at its size";
  rules.indexingBegun(1001);
  rules.indexEnded(0, false, "Permission denied.");
  EXPECT_EQ(rules.status(), "Cannot index: Permission denied.");
}

TEST(ViewState, GoToLineTakesAWholeNumberGroupedOrNot) {
  ViewState rules(Grouped());
  EXPECT_EQ(rules.lineGiven(" 42 "), 42);
  // More than 32 bits can hold, so a line number has to stay 64 bits wide on its way through.
  EXPECT_EQ(rules.lineGiven("3,000,000,001"), 3000000001);
  // The last of these is above the largest int64_t, about 9.2e18, and must be refused, not wrapped
  // round.
  for (const char* answer : {"", "forty", "12x", "99999999999999999999"}) {
    EXPECT_EQ(rules.lineGiven(answer), std::nullopt) << answer;
    EXPECT_EQ(rules.status(), std::string("   \"") + answer + "\" is no line number");
  }
}

TEST(ViewState, TheFilteredViewSaysWhatItListedAndFollowsOnlyWhileWhole) {
  ViewState rules(Grouped());
  rules.listingBegun("ERROR", true);
  EXPECT_EQ(rules.status(), "   Listing…");
  rules.listedSoFar(1500, 250, 1000);
  EXPECT_EQ(rules.status(), "   Listing: 1,500 lines, 25 % (Esc stops)");
  EXPECT_TRUE(rules.listingEnded(1, {}));
  EXPECT_EQ(rules.status(), "   1 line holds \"ERROR\"");
  EXPECT_TRUE(rules.listFollows());
  EXPECT_FALSE(rules.listingStopped(1)) << "nothing runs to stop";

  // Resuming makes the listing active again, which is why a stop, refused just above, now
  // succeeds.
  rules.listingResumed();
  EXPECT_TRUE(rules.listingStopped(7));
  EXPECT_EQ(rules.status(), "   Listing stopped: 7 lines so far");
  EXPECT_FALSE(rules.listFollows()) << "a list stopped short is not followed";
  EXPECT_FALSE(rules.listingEnded(7, {})) << "the stopped lister's end says nothing";

  rules.listingBegun("(", true);
  EXPECT_TRUE(rules.listingEnded(0, "missing )"));
  EXPECT_FALSE(rules.listFollows());
  EXPECT_EQ(rules.status(), "   Cannot list: missing )");
  rules.marksListed(3, {});
  EXPECT_EQ(rules.status(), "   3 lines marked");
}

}  // namespace
}  // namespace logsifter
