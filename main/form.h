#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/texts.h"
#include "toolkit/toolkit.h"

namespace logsifter {

using engine::AddOne;
using engine::PreviewLines;
using engine::ProgressStep;
inline constexpr const char* kInitialCaption = toolkit::initial::kCaption;
inline constexpr const char* kMarkerFile = "Logsifter.ini";

// What the commands share for the whole run, as the window shows it. Each item keeps its last
// value until a command sets it again; nothing resets it when a command ends.
struct RunState {
  std::string LineText;
  std::string DstName;
  int32_t OutCount = 0;
  int32_t LineCount = 0;
  int64_t ByteCount = 0;
  int64_t SrcSize = 0;
  double StartTime = 0;
};

// Where the form reads the time and the regional settings, and what the front end allows the
// commands to hold; tests put their own in place.
struct Environment {
  std::function<double()> now = Now;
  std::function<RegionalSettings()> regionalSettings = ReadRegionalSettings;
  engine::Budget budget;
};

// The one window. Its handlers start the commands, which run on the worker while the window
// stays alive; what a command reports reaches the controls on the window's thread.
class TForm1 {
 public:
  TForm1(toolkit::Controls controls, RunState& state, Environment environment = {});
  ~TForm1();

  // Runs the handler of `event`; a failure ends it and is shown in the error box.
  void handle(toolkit::Event event);
  // True while a command runs.
  bool running() const { return worker_.busy(); }

  void FormCreate();
  void btnOpenClick();
  void btnSortDateClick();
  void btnSortIDClick();
  void btnExtClick();
  void btnErrorCheckClick();
  void lbExtFilesClick();
  void lbExtFilesDblClick();
  void lbExtFilesOpenEntry();
  void lbExtFilesShowFolder();
  // Memo1's View: the file chosen by Open, once one is.
  void Memo1ViewFile();
  // Esc or Stop: the running command ends at its next line.
  void StopCommand();
  // A file named on the command line or dropped on the window: opened as if chosen.
  void OpenFileGiven();

  // Shows a list file in lbExtFiles, as stage detection loads one. Front ends without a dialog
  // use it to name the list of a command.
  void LoadListFile(const std::string& fileName);

 private:
  class WindowEvents;
  struct CommandButtons {
    bool open, sortDate, sortId, ext, errorCheck;
  };

  bool FileCheck(const std::string& fileName);
  void ShowProgress();
  int64_t GetSizeOfFile(const std::string& fileName);

  // Runs `job` on the worker with Open and the command buttons disabled; they get back their
  // states when it ends, then `finish` runs. A failure or a stop is shown in its box.
  void runCommand(std::function<void(const engine::Context&)> job, std::function<void()> finish);
  CommandButtons commandButtons() const;
  void setCommandButtons(const CommandButtons& states);
  // Runs `step`, showing a failure in the error box and a stop in the message box.
  void reportFailures(const std::function<void()>& step);

  void DetectStage();
  void KeepOnlyARegularFileChosen(const std::string& previous);
  // Open of `file` as if the dialog had been answered with it.
  // Opens `file` as Open does; a file `remembered` heads the files opened lately.
  void OpenAsChosen(const std::string& file, bool remembered);
  void PreviewChosenFile();
  void ShowChosenFile(bool remembered);
  // The file the selected entry of the list shown names; it must exist.
  std::string SelectedEntryFile();
  void CopySelectedEntry();
  void RefreshErrorSplitDisplay(int32_t newCount, int32_t errCount);
  void ReadRegionalSettings();

  toolkit::Window& Form1;
  toolkit::Button& btnOpen;
  toolkit::Button& btnSortDate;
  toolkit::Button& btnSortID;
  toolkit::Button& btnExt;
  toolkit::Button& btnErrorCheck;
  toolkit::Button& btnStop;
  toolkit::Label& lblFileSize;
  toolkit::Label& lblCount;
  toolkit::Label& lblTime;
  toolkit::Edit& edtExtFile;
  toolkit::Memo& Memo1;
  toolkit::ListBox& lbExtFiles;
  toolkit::ProgressBar& ProgressBar1;
  toolkit::FileDialog& OpenDialog1;
  toolkit::Boxes& boxes_;
  toolkit::Worker& worker_;

  RunState& state_;
  Environment environment_;
  RegionalSettings settings_;
  engine::StopRequest stop_;
  // The list file whose entries lbExtFiles shows.
  std::string shownList_;
  // Memo1 lists files that the run in progress began, which a stop removes.
  bool outputsListed_ = false;
  std::unique_ptr<WindowEvents> events_;
};

}  // namespace logsifter
