// The handlers of the command buttons: each takes its inputs from the controls, runs its command
// on the worker and shows the result when it ends.
#include <memory>

#include "engine/files.h"
#include "main/form.h"
#include "main/viewed_file.h"

namespace logsifter {

// Open: choose a log, preview its first lines and its size, then tell its stage.
void TForm1::btnOpenClick() {
  const std::string previous = OpenDialog1.fileName();
  if (OpenDialog1.execute()) {
    KeepOnlyARegularFileChosen(previous);
    PreviewChosenFile();
  }
  ShowChosenFile(true);
}

// A FIFO or a device chosen is refused, and the file chosen before stays the commands' input.
void TForm1::KeepOnlyARegularFileChosen(const std::string& previous) {
  try {
    engine::RefuseUnlessRegularFile(OpenDialog1.fileName());
  } catch (const engine::FileAccessError&) {
    OpenDialog1.setFileName(previous);
    throw;
  }
}

// The entry menu's Open: the file the selected entry names, opened as a chosen one is.
void TForm1::lbExtFilesOpenEntry() {
  if (running()) return;
  OpenAsChosen(SelectedEntryFile(), false);
}

void TForm1::OpenFileGiven() {
  const std::string file = Form1.takeFileToOpen();
  const size_t leftOut = Form1.takeFilesLeftOut();
  if (file.empty() || running()) return;
  OpenAsChosen(file, true);
  if (leftOut > 0) Form1.showStatus(FilesLeftOutText(leftOut));
}

void TForm1::OpenAsChosen(const std::string& file, bool remembered) {
  const std::string previous = OpenDialog1.fileName();
  OpenDialog1.setFileName(file);
  KeepOnlyARegularFileChosen(previous);
  PreviewChosenFile();
  ShowChosenFile(remembered);
}

// The entry menu's Show in Folder: the folder of the file the selected entry names.
void TForm1::lbExtFilesShowFolder() {
  const std::string folder = engine::FolderOf(SelectedEntryFile());
  if (!Form1.showFolder(folder)) boxes_.showError("No file manager could show " + folder + ".", {});
}

void TForm1::Memo1ViewFile() {
  const std::string chosen = OpenDialog1.fileName();
  if (chosen.empty()) return Form1.showStatus("Open a file to view it");
  Form1.showView(ViewOf(chosen));
}

void TForm1::PreviewChosenFile() {
  RunState& s = state_;
  const std::string chosen = OpenDialog1.fileName();
  Form1.setCaption(std::string(kInitialCaption) + " - " +
                   std::string(engine::NameWithoutPath(chosen)));
  const std::vector<std::string> lines = engine::Preview(chosen);
  s.OutCount = 0;
  s.LineCount = 0;
  s.StartTime = environment_.now();
  for (const std::string& line : lines) {
    AddOne(s.LineCount);
    s.LineText = line;
    Memo1.appendLine(PreviewLine(s.LineCount, s.LineText));
  }
  Memo1.appendLine("....");
}

void TForm1::ShowChosenFile(bool remembered) {
  RunState& s = state_;
  s.LineText = OpenDialog1.fileName();
  // Only a file the user opened heads the files opened lately, never one a list entry names.
  if (remembered && !s.LineText.empty()) Form1.noteFileOpened(s.LineText);
  engine::UndoInterruptedSplit(s.LineText);
  s.SrcSize = GetSizeOfFile(s.LineText);
  lblFileSize.setCaption(CountText(s.SrcSize / 1024, settings_));
  lbExtFiles.clear();
  DetectStage();
}

// Split by date: one file per run of record dates, then the date list, shown.
void TForm1::btnSortDateClick() {
  const std::string input = OpenDialog1.fileName();
  if (input.empty()) return;
  // The same log split into these date files before would append its lines a second time. The
  // split tells again under its lock, and refuses when another split took the log meanwhile.
  bool again = false;
  if (const auto earlier = engine::EarlierSplitOf(input); earlier && !earlier->grown) {
    const std::string question = engine::SplitBeforeText(input, *earlier) +
                                 ". Split it again and append its lines a second time?";
    if (!boxes_.ask(question)) return;
    again = true;
  }
  auto result = std::make_shared<engine::SplitResult>();
  runCommand(
      [input, result, again](const engine::Context& context) {
        *result = engine::SplitByDate(input, context, again);
      },
      [this, result] {
        LoadListFile(result->dateList);
        if (result->continued) {
          // The whole log is split now: the bar stands full, and the box says what Counting counts.
          state_.ByteCount = state_.SrcSize;
          ShowProgress();
          boxes_.showMessage(ContinuedSplitText(result->continued->newBytes,
                                                result->continued->since, result->lines));
        }
        if (result->predecessor)
          boxes_.showMessage(RotatedTailText(result->predecessor->file, result->predecessor->lines,
                                             result->predecessor->unfinishedLineLeftOut));
        boxes_.showMessage(ListSavedText(result->dateList));
      });
}

// Key index: the sorted list of the distinct ID keys of a file, saved and shown.
void TForm1::btnSortIDClick() {
  const std::string input = OpenDialog1.fileName();
  if (input.empty()) return;
  auto result = std::make_shared<engine::KeyIndexResult>();
  runCommand([input, result](
                 const engine::Context& context) { *result = engine::KeyIndex(input, context); },
             [this, result] {
               boxes_.showMessage(ListSavedText(result->idList));
               LoadListFile(result->idList);
             });
}

// Extract by key: a file for every key of the list shown, skipping those that exist; key files
// of a date file that changed since otherwise than by growing are made anew only when asked.
void TForm1::btnExtClick() {
  RunState& s = state_;
  const std::string input = OpenDialog1.fileName();
  const int32_t older = engine::OlderKeyFiles(input);
  const bool again =
      older > 0 && boxes_.ask(OlderKeyFilesText(older, input) + ". Make them anew from it?");
  s.LineText = input;
  s.DstName = engine::KeyFilePrefix(input);
  s.SrcSize = GetSizeOfFile(input);
  auto keys = std::make_shared<std::vector<std::string>>();
  keys->reserve(size_t(lbExtFiles.count()));
  for (int index = 0; index < lbExtFiles.count(); ++index) keys->push_back(lbExtFiles.item(index));
  auto walked = std::make_shared<int32_t>(0);
  runCommand(
      [input, keys, walked, again](const engine::Context& context) {
        *walked = engine::ExtractByKey(input, *keys, context, again);
      },
      [this, input, walked] {
        state_.LineText = " ( " + std::string(engine::NameWithoutPath(input)) + " )";
        boxes_.showMessage(FilesSavedText(*walked, input));
      });
}

// Error split: after the header line, lines that begin with "M" to the New file, all others to
// the Err file.
void TForm1::btnErrorCheckClick() {
  if (!OpenDialog1.execute()) return;
  const std::string input = OpenDialog1.fileName();
  state_.SrcSize = GetSizeOfFile(input);
  auto result = std::make_shared<engine::ErrorSplitResult>();
  runCommand([input, result](
                 const engine::Context& context) { *result = engine::ErrorSplit(input, context); },
             [this, result] {
               state_.LineCount = result->lines;
               state_.ByteCount = result->bytes;
             });
}

}  // namespace logsifter
