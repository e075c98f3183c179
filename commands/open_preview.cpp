#include "main/form.h"

namespace logsifter {

// Open: choose a log, preview its first lines and its size, then tell its stage.
void TForm1::btnOpenClick() {
  RunState& s = state_;
  if (OpenDialog1.execute()) {
    const std::string chosen = OpenDialog1.fileName();
    Form1.setCaption(std::string(kInitialCaption) + " - " +
                     std::string(records::NameWithoutPath(chosen)));
    s.SrcText.name(chosen);
    s.SrcText.openRead();
    s.OutCount = 0;
    s.LineCount = 0;
    s.StartTime = environment_.now();
    // Fifty lines whatever the file holds: past its end a read gives the empty line.
    while (s.LineCount < PreviewLines) {
      AddOne(s.LineCount);
      s.LineText = s.SrcText.readLine();
      Memo1.appendLine(std::to_string(s.LineCount) + " | " + s.LineText);
    }
    Memo1.appendLine("....");
    s.SrcText.close();
  }
  s.LineText = OpenDialog1.fileName();
  s.SrcSize = GetSizeOfFile(s.LineText);
  lblFileSize.setCaption(CountText(s.SrcSize / 1024, settings_));
  lbExtFiles.clear();
  DetectStage();
}

}  // namespace logsifter
