/*
 * Chooses an input in the form's dialog, clicks the error check and compares the two files made
 * beside it. Records that start with a capital M go to the _New file and the rest to the _Err
 * file, while the first line goes to neither and is not counted.
 */
#include "tests/form_fixture.h"

namespace toolkit = logsifter::toolkit;

namespace {

using toolkit::Event;

class ErrorSplitTest : public FormTest {
 protected:
  void errorSplit(const std::string& name) {
    c.OpenDialog1.choose(path(name));
    click(Event::btnErrorCheckClick);
  }
};

TEST_F(ErrorSplitTest, CleanRecordsAndTheRestAfterTheHeader) {
  // Five records follow the header: Mabc and M are clean, while mabc, the empty line and the one
  // starting with a space are not, hence 2 / 3 / 5. The last M gains the line ending it lacks.
  write("app.csv", "Mheader\r\nMabc\r\nmabc\r\n\r\n M\nM");
  errorSplit("app.csv");
  ASSERT_TRUE(c.boxes.errors.empty()) << c.boxes.errors.front();
  EXPECT_EQ(read("app.csv_New.csv"), "Mabc\r\nM\r\n");
  EXPECT_EQ(read("app.csv_Err.csv"), "mabc\r\n\r\n M\r\n");
  EXPECT_EQ(state.LineCount, 5);
  // The final figures, as they stand when the command ends.
  EXPECT_EQ(c.lblCount.repaints.count, 1);
  EXPECT_EQ(c.lblCount.caption(), "2 / 3 / 5");
  EXPECT_TRUE(c.boxes.messages.empty());

  write("app.csv", "head\nMx\n");
  errorSplit("app.csv");  // replaces, does not append
  EXPECT_EQ(read("app.csv_New.csv"), "Mx\r\n");
  EXPECT_EQ(read("app.csv_Err.csv"), "");
}

TEST_F(ErrorSplitTest, EmptyAndOneLineInputsGiveEmptyFiles) {
  for (const char* content : {"", "only a header\r\n"}) {
    write("in.csv", content);
    errorSplit("in.csv");
    EXPECT_EQ(read("in.csv_New.csv"), "");
    EXPECT_EQ(read("in.csv_Err.csv"), "");
    EXPECT_EQ(state.LineCount, 0);
  }
}

TEST_F(ErrorSplitTest, CancelTouchesNothingAndAMissingInputMakesNoFile) {
  c.OpenDialog1.cancel();
  click(Event::btnErrorCheckClick);
  EXPECT_TRUE(c.boxes.errors.empty());
  errorSplit("missing.csv");
  EXPECT_EQ(c.boxes.errors, std::vector<std::string>{"File not found."});
  EXPECT_FALSE(exists("missing.csv_New.csv"));
}

}  // namespace
