#include <sys/resource.h>

#include <algorithm>

#include "main/form.h"
#include "records/byte_scan.h"
#include "records/open_outputs.h"
#include "records/record_rules.h"

namespace logsifter {

namespace {

// Outputs kept open at once: enough for logs whose dates interleave, well inside the open-file
// limit.
size_t OpenOutputCapacity() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return std::clamp<size_t>(limit.rlim_cur / 4, 1, 64);
}

}  // namespace

std::string TForm1::DateListEntry(const std::string& outputName, int32_t runCount) {
  return std::string(records::NameWithoutPath(outputName)) + "," + std::to_string(runCount) + "," +
         TimeText(environment_.now(), settings_);
}

// Split by date: copy each run of lines that share a record date into that date's file, then
// save and show the list of the files made.
void TForm1::btnSortDateClick() {
  RunState& s = state_;
  const std::string input = OpenDialog1.fileName();
  if (input.empty()) return;
  s.SrcText.name(input);
  s.SrcText.openRead();
  records::WorkList WorkList(Collation());
  s.LineCount = 0;
  s.ByteCount = 0;
  int32_t RunCount = 0;
  s.StartTime = environment_.now();

  records::OpenOutputs outputs(OpenOutputCapacity(), records::LineFile::kOutputBlockSize);
  std::string CurDate = "Null";
  s.DstName = records::NullFileName(input);
  records::LineFile* DstText = &outputs.create(s.DstName);

  std::string scratch;
  while (!s.SrcText.atEnd()) {
    const std::string_view line = s.SrcText.readLine();
    const std::string_view date = records::RecordDate(line, scratch);
    if (!records::SameBytes(date, CurDate)) {
      WorkList.add(DateListEntry(s.DstName, RunCount));
      CurDate = date;
      records::RefuseIfLeavesFolder(CurDate);
      s.DstName = records::DateFileName(input, CurDate);
      // Keep the output open: a returning date continues the same file.
      DstText = &outputs.continueOrAppend(s.DstName);
      Memo1.appendLine("Extrating .... " + std::string(records::NameWithoutPath(s.DstName)));
      Memo1.repaint();
      RunCount = 0;
    }
    s.SrcText.copyLineTo(*DstText);
    AddOne(s.LineCount);
    AddOne(RunCount);
    s.ByteCount += int64_t(s.SrcText.lineLength()) + 2;
    if (s.LineCount % ProgressStep == 0) {
      s.OutCount = WorkList.count();
      ShowProgress();
    }
  }
  WorkList.add(DateListEntry(s.DstName, RunCount));
  outputs.closeAll();
  s.SrcText.close();
  s.OutCount = WorkList.count();
  ShowProgress();

  s.LineText = records::DateListName(input);
  WorkList.save(s.LineText, s.LineCount);
  LoadListFile(s.LineText);
  boxes_.showMessage("Save File : " + std::string(records::NameWithoutPath(s.LineText)));
}

}  // namespace logsifter
