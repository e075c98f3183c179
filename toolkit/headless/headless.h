/*
 * Keeps the window's controls in memory, so that code written against the toolkit interfaces runs
 * without a display. What the program does to a control is recorded in members a test can read,
 * and what a user would do is set beforehand: fileToOpen, the answers of FileDialog, answerYes of
 * Boxes. Worker runs a job on the calling thread, so results can be read as soon as start returns,
 * with no waiting or locks. Controls owns one set of them and hands it on through view().
 */
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/toolkit.h"

// The toolkit without a display: each control keeps its state in plain C++, dialogs answer from a
// script. Tests and front ends without a window use it.
namespace logsifter::toolkit::headless {

// Counts the calls; nothing is drawn. Each control has its own count, so a test can tell which one
// was refreshed.
struct Repaints {
  int count = 0;
};

class Window : public logsifter::toolkit::Window {
 public:
  void repaint() override { ++repaints.count; }
  void setCaption(const std::string& text) override { caption_ = text; }
  std::string caption() const override { return caption_; }
  // Reports success without opening anything; the folder asked for is kept for the test.
  bool showFolder(const std::string& folder) override {
    shownFolders.push_back(folder);
    return true;
  }
  // Hands over the name and leaves an empty one, so a file is opened once however often this is
  // asked.
  std::string takeFileToOpen() override { return std::exchange(fileToOpen, {}); }
  size_t takeFilesLeftOut() override { return std::exchange(filesLeftOut, 0); }
  void showStatus(const std::string& text) override { status = text; }
  void noteFileOpened(const std::string& file) override { filesOpened.push_back(file); }
  // Takes over the file, which then lives in views until the window goes or a test takes it out.
  void showView(std::unique_ptr<ViewedFile> file) override { views.push_back(std::move(file)); }
  std::vector<std::string> filesOpened;
  std::vector<std::unique_ptr<ViewedFile>> views;
  Repaints repaints;
  std::vector<std::string> shownFolders;
  // What the command line or a drop gives.
  std::string fileToOpen;
  size_t filesLeftOut = 0;
  // Holds the last text only; each new one overwrites the one before.
  std::string status;

 private:
  std::string caption_ = initial::kCaption;
};

class Button : public logsifter::toolkit::Button {
 public:
  void repaint() override { ++repaints.count; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const override { return enabled_; }
  Repaints repaints;

 private:
  bool enabled_ = true;
};

class Label : public logsifter::toolkit::Label {
 public:
  explicit Label(std::string caption = {}) : caption_(std::move(caption)) {}
  void repaint() override {
    ++repaints.count;
    painted.push_back(caption_);
  }
  // Leaves no trace in painted by itself: a caption that is replaced before the next repaint is
  // never recorded there.
  void setCaption(const std::string& text) override { caption_ = text; }
  std::string caption() const override { return caption_; }
  Repaints repaints;
  // The caption at each repaint: what the user saw.
  std::vector<std::string> painted;

 private:
  std::string caption_;
};

class Edit : public logsifter::toolkit::Edit {
 public:
  explicit Edit(std::string text = {}) : text_(std::move(text)) {}
  void repaint() override { ++repaints.count; }
  void setText(const std::string& text) override { text_ = text; }
  std::string text() const override { return text_; }
  Repaints repaints;

 private:
  std::string text_;
};

class Memo : public logsifter::toolkit::Memo {
 public:
  void repaint() override { ++repaints.count; }
  void appendLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
  Repaints repaints;
};

class ListBox : public logsifter::toolkit::ListBox {
 public:
  void repaint() override { ++repaints.count; }
  void clear() override;
  void add(std::string entry) override { entries.push_back(std::move(entry)); }
  int count() const override { return int(entries.size()); }
  std::string item(int index) const override;
  int selectedIndex() const override { return selected_; }
  void select(int index) override;
  // A selection by the user, as a click would make it; the caller then sends the click event.
  void selectByUser(int index) { select(index); }
  std::vector<std::string> entries;
  Repaints repaints;

 private:
  // -1 means that no entry is selected; otherwise it is an index into entries.
  int selected_ = -1;
};

class ProgressBar : public logsifter::toolkit::ProgressBar {
 public:
  void repaint() override { ++repaints.count; }
  // Does not move the position: one outside the new range stays until the next setPosition.
  void setRange(int minimum, int maximum) override;
  void setPosition(int position) override;
  int position() const override { return position_; }
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  Repaints repaints;

 private:
  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
};

// Answers each execute() with the next scripted choice: a file name, or nullopt for a cancel.
class FileDialog : public logsifter::toolkit::FileDialog {
 public:
  bool execute() override;
  std::string fileName() const override { return fileName_; }
  void setFileName(const std::string& name) override { fileName_ = name; }
  // Answers are used in the order they were added, one for each execute(); with none left,
  // execute() acts as a cancel.
  void choose(std::string fileName) { answers_.push_back(std::move(fileName)); }
  void cancel() { answers_.push_back(std::nullopt); }

 private:
  std::deque<std::optional<std::string>> answers_;
  std::string fileName_;
};

class Boxes : public logsifter::toolkit::Boxes {
 public:
  void showMessage(const std::string& text) override { messages.push_back(text); }
  void showError(const std::string& text, const std::string& detail) override {
    // Both lists grow together, so errorDetails[i] belongs to errors[i], with an empty text where
    // there was no detail.
    errors.push_back(text);
    errorDetails.push_back(detail);
  }
  bool ask(const std::string& text) override {
    questions.push_back(text);
    return answerYes;
  }
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  std::vector<std::string> errorDetails;
  std::vector<std::string> questions;
  // One answer for all questions until a test changes it; no by default.
  bool answerYes = false;
};

// Runs each command to its end before start returns, its calls as they are posted.
class Worker : public logsifter::toolkit::Worker {
 public:
  void start(std::function<void()> job, std::function<void()> done) override;
  void post(std::function<void()> call) override { call(); }
  bool busy() const override { return busy_; }

 private:
  // A plain bool is enough, since start runs the job on its caller's own thread.
  bool busy_ = false;
};

// Every control of the window, as the stored layout starts them.
struct Controls {
  Window Form1;
  Button btnOpen;
  Button btnSortDate;
  Button btnSortID;
  Button btnExt;
  Button btnErrorCheck;
  Button btnStop;
  Label lblFileSize{initial::kFileSize};
  Label lblCount{initial::kCount};
  Label lblTime{initial::kTime};
  Edit edtExtFile{initial::kKeyAndDate};
  Memo Memo1;
  ListBox lbExtFiles;
  ProgressBar ProgressBar1;
  FileDialog OpenDialog1;
  Boxes boxes;
  Worker worker;

  logsifter::toolkit::Controls view();
};

}  // namespace logsifter::toolkit::headless
