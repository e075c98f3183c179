#include "main/form.h"
#include "records/record_rules.h"

namespace logsifter {

// Error split: after the header line, lines that begin with "M" go to the New file, all others to
// the Err file.
void TForm1::btnErrorCheckClick() {
  RunState& s = state_;
  if (!OpenDialog1.execute()) return;
  const std::string input = OpenDialog1.fileName();
  records::LineFile NewText;
  records::LineFile ErrText;
  s.SrcText.name(input);
  NewText.name(records::NewFileName(input));
  ErrText.name(records::ErrFileName(input));
  s.SrcText.openRead();
  NewText.create();
  ErrText.create();
  s.SrcText.readLine();  // the header line belongs to neither file
  s.LineCount = 0;
  int32_t NewCount = 0;
  int32_t ErrCount = 0;
  s.SrcSize = GetSizeOfFile(input);
  s.ByteCount = 0;
  s.StartTime = environment_.now();
  while (!s.SrcText.atEnd()) {
    const std::string_view line = s.SrcText.readLine();
    AddOne(s.LineCount);
    s.ByteCount += int64_t(s.SrcText.lineLength()) + 2;
    if (records::IsCleanRecord(line)) {
      s.SrcText.copyLineTo(NewText);
      AddOne(NewCount);
    } else {
      s.SrcText.copyLineTo(ErrText);
      AddOne(ErrCount);
    }
    if (s.LineCount % ProgressStep == 0) RefreshErrorSplitDisplay(NewCount, ErrCount);
  }
  s.SrcText.close();
  NewText.close();
  ErrText.close();
}

// The display of Error split: clean / other / all, as plain figures.
void TForm1::RefreshErrorSplitDisplay(int32_t newCount, int32_t errCount) {
  ProgressBar1.setPosition(ProgressPercent(state_.ByteCount, state_.SrcSize));
  ProgressBar1.repaint();
  lblCount.setCaption(std::to_string(newCount) + " / " + std::to_string(errCount) + " / " +
                      std::to_string(state_.LineCount));
  lblCount.repaint();
  lblTime.setCaption(ElapsedText(environment_.now() - state_.StartTime, settings_));
  lblTime.repaint();
}

}  // namespace logsifter
