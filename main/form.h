#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/texts.h"
#include "records/line_file.h"
#include "records/list_file.h"
#include "toolkit/toolkit.h"

namespace logsifter {

inline constexpr int32_t ProgressStep = 100000;
inline constexpr int32_t PreviewLines = 50;
inline constexpr const char* kInitialCaption = "Vastrow Logsifter (v.2.0)";
inline constexpr const char* kMarkerFile = "Logsifter.ini";

// What the commands share for the whole run. Each item keeps its last value until a command sets
// it again; nothing resets it when a command ends.
struct RunState {
  records::LineFile SrcText;
  std::string LineText;
  std::string DstName;
  int32_t OutCount = 0;
  int32_t LineCount = 0;
  int64_t ByteCount = 0;
  int64_t SrcSize = 0;
  double StartTime = 0;
};

// Where the form reads the time and the regional settings; tests put their own in place.
struct Environment {
  std::function<double()> now = toolkit::Now;
  std::function<RegionalSettings()> regionalSettings = ReadRegionalSettings;
};

// Counters that wrap as 32-bit values do, without undefined behaviour.
inline void AddOne(int32_t& counter) {
  counter = int32_t(uint32_t(counter) + 1u);
}

// The one window. Its handlers are the commands; each runs to its end on the window's thread.
class TForm1 {
 public:
  TForm1(toolkit::Controls controls, RunState& state, Environment environment = {});

  // Runs the handler of `event`; a failure ends it and is shown in the error box.
  void handle(toolkit::Event event);

  void FormCreate();
  void btnOpenClick();
  void btnSortDateClick();
  void btnSortIDClick();
  void btnExtClick();
  void btnErrorCheckClick();
  void lbExtFilesClick();
  void lbExtFilesDblClick();

  // Shows a list file in lbExtFiles, as stage detection loads one. Front ends without a dialog
  // use it to name the list of a command.
  void LoadListFile(const std::string& fileName);

 private:
  bool FileCheck(const std::string& fileName);
  void ShowProgress();
  int64_t GetSizeOfFile(const std::string& fileName);

  void DetectStage();
  void CopySelectedEntry();
  void RefreshErrorSplitDisplay(int32_t newCount, int32_t errCount);
  void ReadRegionalSettings();
  const records::ListCollation& Collation();
  std::string DateListEntry(const std::string& outputName, int32_t runCount);

  toolkit::Window& Form1;
  toolkit::Button& btnOpen;
  toolkit::Button& btnSortDate;
  toolkit::Button& btnSortID;
  toolkit::Button& btnExt;
  toolkit::Button& btnErrorCheck;
  toolkit::Label& lblFileSize;
  toolkit::Label& lblCount;
  toolkit::Label& lblTime;
  toolkit::Edit& edtExtFile;
  toolkit::Memo& Memo1;
  toolkit::ListBox& lbExtFiles;
  toolkit::ProgressBar& ProgressBar1;
  toolkit::FileDialog& OpenDialog1;
  toolkit::Boxes& boxes_;

  RunState& state_;
  Environment environment_;
  RegionalSettings settings_;
  std::unique_ptr<records::ListCollation> collation_;
};

}  // namespace logsifter
