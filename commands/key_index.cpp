/*
 * Reads the chosen file once, gathering every line's key in a work list, then saves that list
 * under a name derived from the input and loads it back from there.
 */
#include "main/form.h"
#include "records/record_rules.h"

namespace logsifter {

// Key index: save and show the sorted list of the distinct ID keys of a file.
void TForm1::btnSortIDClick() {
  RunState& s = state_;
  const std::string input = OpenDialog1.fileName();
  if (input.empty()) return;
  s.SrcText.name(input);
  s.SrcText.openRead();
  records::WorkList WorkList(Collation());
  s.LineCount = 0;
  s.ByteCount = 0;
  s.StartTime = environment_.now();

  std::string scratch;
  while (!s.SrcText.atEnd()) {
    const std::string_view line = s.SrcText.readLine();
    WorkList.add(records::RecordKey(line, scratch));
    AddOne(s.LineCount);
    s.ByteCount += int64_t(s.SrcText.lineLength()) + 2;
    if (s.LineCount % ProgressStep == 0) ShowProgress();
  }
  s.SrcText.close();
  s.OutCount = WorkList.count();
  // Covers the lines after the last multiple of ProgressStep; a shorter file gets no other
  // refresh.
  ShowProgress();

  s.LineText = records::IdListName(input);
  WorkList.save(s.LineText, s.LineCount);
  boxes_.showMessage("Save File : " + std::string(records::NameWithoutPath(s.LineText)));
  // Loads by file name, so the save must come first.
  LoadListFile(s.LineText);
}

}  // namespace logsifter
