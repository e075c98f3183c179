#include "main/form.h"

#include <exception>

#include "records/file_access_error.h"
#include "records/utf8.h"

namespace logsifter {

TForm1::TForm1(toolkit::Controls controls, RunState& state, Environment environment)
    : Form1(controls.Form1),
      btnOpen(controls.btnOpen),
      btnSortDate(controls.btnSortDate),
      btnSortID(controls.btnSortID),
      btnExt(controls.btnExt),
      btnErrorCheck(controls.btnErrorCheck),
      lblFileSize(controls.lblFileSize),
      lblCount(controls.lblCount),
      lblTime(controls.lblTime),
      edtExtFile(controls.edtExtFile),
      Memo1(controls.Memo1),
      lbExtFiles(controls.lbExtFiles),
      ProgressBar1(controls.ProgressBar1),
      OpenDialog1(controls.OpenDialog1),
      boxes_(controls.boxes),
      state_(state),
      environment_(std::move(environment)) {
  ReadRegionalSettings();
}

void TForm1::handle(toolkit::Event event) {
  using toolkit::Event;
  try {
    switch (event) {
      case Event::btnOpenClick:
        return btnOpenClick();
      case Event::btnSortDateClick:
        return btnSortDateClick();
      case Event::btnSortIDClick:
        return btnSortIDClick();
      case Event::btnExtClick:
        return btnExtClick();
      case Event::btnErrorCheckClick:
        return btnErrorCheckClick();
      case Event::lbExtFilesClick:
        return lbExtFilesClick();
      case Event::lbExtFilesDblClick:
        return lbExtFilesDblClick();
      case Event::RegionalSettingsChanged:
        return ReadRegionalSettings();
    }
  } catch (const std::exception& failure) {
    // The one place where a failure stops: the handler has ended, the window waits for the next.
    boxes_.showError(WithFullStop(failure.what()));
  }
}

void TForm1::ReadRegionalSettings() {
  settings_ = environment_.regionalSettings();
  collation_.reset();
}

const records::ListCollation& TForm1::Collation() {
  if (!collation_) collation_ = std::make_unique<records::ListCollation>(settings_.collationLocale);
  return *collation_;
}

void TForm1::FormCreate() {
  ProgressBar1.setRange(0, 100);
  if (!records::FileExists(kMarkerFile)) btnErrorCheck.setEnabled(false);
}

void TForm1::ShowProgress() {
  ProgressBar1.setPosition(ProgressPercent(state_.ByteCount, state_.SrcSize));
  ProgressBar1.repaint();
  lblCount.setCaption(CountText(state_.OutCount, settings_) + " / " +
                      CountText(state_.LineCount, settings_));
  lblCount.repaint();
  lblTime.setCaption(ElapsedText(environment_.now() - state_.StartTime, settings_));
  lblTime.repaint();
}

int64_t TForm1::GetSizeOfFile(const std::string& fileName) {
  return records::EntrySize(fileName);
}

bool TForm1::FileCheck(const std::string& fileName) {
  return records::FileExists(fileName);
}

void TForm1::LoadListFile(const std::string& fileName) {
  if (records::FileExists(fileName)) {
    records::LineFile& SrcText = state_.SrcText;
    SrcText.name(fileName);
    SrcText.openRead();
    std::string_view header = SrcText.readLine();
    // Lists written elsewhere may begin with a byte-order mark; the header follows it.
    if (header.starts_with("\xEF\xBB\xBF")) header.remove_prefix(3);
    int32_t value = 0;
    if (!records::ParseListHeader(header, value)) {
      const std::string message = records::HeaderErrorMessage(header);
      SrcText.close();
      throw records::ListError(message);
    }
    state_.LineCount = value;
    lbExtFiles.clear();
    std::string scratch;
    while (!SrcText.atEnd()) {
      const std::string_view line = SrcText.readLine();
      if (records::Utf16Length(line) > 1) {
        lbExtFiles.add(std::string(records::Utf16Substring(line, 1, INT32_MAX, scratch)));
      }
    }
    SrcText.close();
  }
  lbExtFiles.select(0);
}

void TForm1::CopySelectedEntry() {
  edtExtFile.setText(lbExtFiles.item(lbExtFiles.selectedIndex()));
}

void TForm1::lbExtFilesClick() {
  CopySelectedEntry();
}

void TForm1::lbExtFilesDblClick() {
  CopySelectedEntry();
}

}  // namespace logsifter
