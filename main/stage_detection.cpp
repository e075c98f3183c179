#include "main/form.h"
#include "records/record_rules.h"

namespace logsifter {

namespace {

const char* const kSplitFirstNotice =
    "원본 Big Data이라면 먼저 날짜로 분류하세요. [Sort / Date]\r\r"
    "데이터가 커 분류에 시간이 많이 소요되기 때문에,\r\r"
    "(응답 없음) 되더라도 내부적으로 분류는 계속합니다.";

}  // namespace

// Tells the stage of the file just opened from its name and the list beside it, loads that list
// and offers the commands that fit.
void TForm1::DetectStage() {
  std::string& LineText = state_.LineText;
  if (!records::IsDateFileName(LineText)) {
    LineText = records::DateListName(LineText);
    if (FileCheck(LineText)) {
      LoadListFile(LineText);
      btnSortDate.setEnabled(false);
      btnSortID.setEnabled(true);
      // A date list holds file names, not keys: there is nothing to extract.
      btnExt.setEnabled(false);
    } else {
      btnSortDate.setEnabled(true);
      btnSortID.setEnabled(false);
      btnExt.setEnabled(false);
      boxes_.showMessage(kSplitFirstNotice);
    }
    return;
  }
  LineText = records::IdListName(LineText);
  if (FileCheck(LineText)) {
    LoadListFile(LineText);
    btnSortDate.setEnabled(false);
    btnSortID.setEnabled(false);
    btnExt.setEnabled(true);
  } else {
    btnSortDate.setEnabled(false);
    btnSortID.setEnabled(true);
    btnExt.setEnabled(true);
  }
}

}  // namespace logsifter
