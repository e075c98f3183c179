#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "toolkit/view.h"

// What the window, the commands and the run state expect of the window toolkit. Text is UTF-8.
// Every operation runs on the window's thread; a command's work runs on the worker's. The form
// logic knows only these classes; one backend keeps the state in plain C++ (headless), the other
// shows real widgets.
namespace logsifter::toolkit {

class Control {
 public:
  virtual ~Control() = default;
  // Shows the control's present state now, even while a handler runs.
  virtual void repaint() = 0;
};

class Window : public Control {
 public:
  virtual void setCaption(const std::string& text) = 0;
  virtual std::string caption() const = 0;
  // Shows `folder` in the desktop's file manager; false when none could.
  virtual bool showFolder(const std::string& folder) = 0;
  // The file to open that the user gave otherwise than by the dialog (named on the command line,
  // dropped on the window, chosen among the files opened lately), taken once; empty when there is
  // none.
  virtual std::string takeFileToOpen() = 0;
  // The files given with it that the window does not open (it works on one file at a time),
  // counted once.
  virtual size_t takeFilesLeftOut() = 0;
  // A line in the status bar, until the next.
  virtual void showStatus(const std::string& text) = 0;
  // A file was opened: it heads the files offered as opened lately.
  virtual void noteFileOpened(const std::string& file) = 0;
  // Shows `file` in a view of its own, beside the window and any other view.
  virtual void showView(std::unique_ptr<ViewedFile> file) = 0;
};

class Button : public Control {
 public:
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
};

class Label : public Control {
 public:
  virtual void setCaption(const std::string& text) = 0;
  virtual std::string caption() const = 0;
};

class Edit : public Control {
 public:
  virtual void setText(const std::string& text) = 0;
  virtual std::string text() const = 0;
};

class Memo : public Control {
 public:
  virtual void appendLine(const std::string& line) = 0;
};

class ListBox : public Control {
 public:
  virtual void clear() = 0;
  virtual void add(std::string entry) = 0;
  virtual int count() const = 0;
  // Fails with AbsentEntry for an index outside the entries.
  virtual std::string item(int index) const = 0;
  // -1 when nothing is selected.
  virtual int selectedIndex() const = 0;
  // Selects by program: no click handler runs. An index outside the entries changes nothing.
  virtual void select(int index) = 0;
};

class ProgressBar : public Control {
 public:
  virtual void setRange(int minimum, int maximum) = 0;
  // A position outside the range shows as the nearest end.
  virtual void setPosition(int position) = 0;
  virtual int position() const = 0;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Runs modally; true when a file was chosen. A cancelled dialog keeps its file name.
  virtual bool execute() = 0;
  virtual std::string fileName() const = 0;
  // The file chosen, as if the dialog had been answered with it.
  virtual void setFileName(const std::string& name) = 0;
};

class Boxes {
 public:
  virtual ~Boxes() = default;
  // The message box: one OK button, no icon; returns when the user closes it.
  virtual void showMessage(const std::string& text) = 0;
  // The error box: error icon, one OK button; what happened and where, when told, in its details.
  virtual void showError(const std::string& text, const std::string& detail) = 0;
  // A question with Yes and No, No the default; true for Yes.
  virtual bool ask(const std::string& text) = 0;
};

// Runs a command away from the window's thread, so that the window stays alive while it works.
class Worker {
 public:
  virtual ~Worker() = default;
  // Starts `job`. Calls that it posts run on the window's thread in the order posted; `done` runs
  // there once the job has returned and every call it posted has run.
  virtual void start(std::function<void()> job, std::function<void()> done) = 0;
  // Runs `call` on the window's thread, after the calls posted before it.
  virtual void post(std::function<void()> call) = 0;
  // True from start until done has run.
  virtual bool busy() const = 0;
};

// What the controls show when the window opens; both toolkits start from these.
namespace initial {
inline constexpr const char* kCaption = "Vastrow Logsifter (v.2.0)";
inline constexpr const char* kFileSize = "000,000,000";
inline constexpr const char* kCount = "0";
inline constexpr const char* kTime = "00:00";
inline constexpr const char* kKeyAndDate = "KTQRZ-HNB0417,2020-08-12";
}  // namespace initial

// The controls of the one window, by the names the form uses; made with designated initialisers,
// so that two controls of one kind cannot change places.
struct Controls {
  Window& Form1;
  Button& btnOpen;
  Button& btnSortDate;
  Button& btnSortID;
  Button& btnExt;
  Button& btnErrorCheck;
  // Beside the progress bar: stops the command that runs.
  Button& btnStop;
  Label& lblFileSize;
  Label& lblCount;
  Label& lblTime;
  Edit& edtExtFile;
  Memo& Memo1;
  ListBox& lbExtFiles;
  ProgressBar& ProgressBar1;
  FileDialog& OpenDialog1;
  Boxes& boxes;
  Worker& worker;
};

// The events that reach the form's handlers.
enum class Event {
  btnOpenClick,
  btnSortDateClick,
  btnSortIDClick,
  btnExtClick,
  btnErrorCheckClick,
  lbExtFilesClick,
  // A double click or Enter on an entry.
  lbExtFilesDblClick,
  // The entry menu: open the file the selected entry names, as Open would, or show its folder.
  lbExtFilesOpenEntry,
  lbExtFilesShowFolder,
  // A view of the file the selected entry names, or of the file chosen by Open (Memo1's menu).
  lbExtFilesViewEntry,
  Memo1ViewFile,
  RegionalSettingsChanged,
  // Esc, the Stop button, or the window closing while a command runs.
  StopRequested,
  // A file given otherwise than by the dialog is to be opened (Window::takeFileToOpen).
  FileToOpen,
};

using EventHandler = std::function<void(Event)>;

// The same controls with a file dialog and message boxes of the caller's, for front ends that
// answer them from a script.
Controls WithDialogs(const Controls& controls, FileDialog& dialog, Boxes& boxes);

// A list read at an index outside its entries; the front end words it.
class AbsentEntry : public std::out_of_range {
 public:
  explicit AbsentEntry(int index) : std::out_of_range("absent list entry"), index_(index) {}
  int index() const { return index_; }

 private:
  int index_;
};

}  // namespace logsifter::toolkit
