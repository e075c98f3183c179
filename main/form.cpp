/*
 * Turns window events into commands and shows their results. handle() runs each handler inside
 * reportFailures(), which ends a failure in a box. runCommand() puts a job on the worker with the
 * buttons disabled, and WindowEvents posts what the job reports back to the form, where it goes
 * into state_ and the controls. When the job ends, its failure is raised again or its finishing
 * step runs. state_ is shared by the commands and keeps old values, while shownList_ ties the
 * entries of lbExtFiles to the list file they came from.
 */
#include "main/form.h"

#include <exception>
#include <utility>

#include "engine/files.h"
#include "main/viewed_file.h"

namespace logsifter {

// The engine's events, carried to the window's thread and shown there as the run state and the
// controls show them.
class TForm1::WindowEvents : public engine::Events {
 public:
  explicit WindowEvents(TForm1& form) : f_(form) {}

  void readingStarted(double startTime, const engine::Counts& counts) override {
    // Capturing by copy matters: `counts` is a reference that may be gone when the posted step
    // runs.
    post([=](TForm1& f) {
      take(f, counts);
      f.state_.StartTime = startTime;
    });
  }
  void outputBegun(const std::string& fileName) override {
    post([=](TForm1& f) {
      f.outputsListed_ = true;
      f.state_.DstName = fileName;
      f.Memo1.appendLine(OutputLogLine(fileName));
      f.Memo1.repaint();
    });
  }
  void progress(const engine::Counts& counts) override {
    post([=](TForm1& f) {
      take(f, counts);
      f.ShowProgress();
    });
  }
  void linesSorted(int32_t clean, int32_t other, const engine::Counts& counts) override {
    post([=](TForm1& f) {
      take(f, counts);
      f.RefreshErrorSplitDisplay(clean, other);
    });
  }
  void entryReached(int32_t index, const std::string& entry) override {
    post([=](TForm1& f) {
      f.lbExtFiles.select(index);
      f.lbExtFiles.repaint();
      f.edtExtFile.setText(entry);
      f.edtExtFile.repaint();
    });
  }
  void keyDone(const std::string& fileName, const engine::Counts& counts) override {
    post([=](TForm1& f) {
      f.Memo1.appendLine(OutputLogLine(fileName));
      f.Memo1.repaint();
      take(f, counts);
      f.ShowProgress();
    });
  }
  void keySkipped() override {
    post([](TForm1& f) { f.state_.ByteCount = 0; });
  }
  void listSaved(const std::string& fileName) override {
    post([=](TForm1& f) { f.state_.LineText = fileName; });
  }

 private:
  static void take(TForm1& f, const engine::Counts& counts) {
    f.state_.LineCount = counts.lines;
    f.state_.ByteCount = counts.bytes;
    // Counts without outputs leave OutCount at its last value instead of setting it to zero.
    if (counts.outputs) f.state_.OutCount = *counts.outputs;
  }
  template <typename Show>
  void post(Show show) {
    // `show` is copied into the posted step, but the form is held by reference and must outlive
    // the steps posted.
    f_.worker_.post([&f = f_, show] { show(f); });
  }
  TForm1& f_;
};

// events_ gets *this before the form is complete, which works because WindowEvents only keeps the
// reference.
TForm1::TForm1(toolkit::Controls controls, RunState& state, Environment environment)
    : Form1(controls.Form1),
      btnOpen(controls.btnOpen),
      btnSortDate(controls.btnSortDate),
      btnSortID(controls.btnSortID),
      btnExt(controls.btnExt),
      btnErrorCheck(controls.btnErrorCheck),
      btnStop(controls.btnStop),
      lblFileSize(controls.lblFileSize),
      lblCount(controls.lblCount),
      lblTime(controls.lblTime),
      edtExtFile(controls.edtExtFile),
      Memo1(controls.Memo1),
      lbExtFiles(controls.lbExtFiles),
      ProgressBar1(controls.ProgressBar1),
      OpenDialog1(controls.OpenDialog1),
      boxes_(controls.boxes),
      worker_(controls.worker),
      state_(state),
      environment_(std::move(environment)),
      events_(std::make_unique<WindowEvents>(*this)) {
  ReadRegionalSettings();
}

// Defined here, where WindowEvents is a complete type: unique_ptr needs that to delete it, and the
// header only declares the class.
TForm1::~TForm1() = default;

void TForm1::handle(toolkit::Event event) {
  using toolkit::Event;
  reportFailures([&] {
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
      case Event::lbExtFilesOpenEntry:
        return lbExtFilesOpenEntry();
      case Event::lbExtFilesShowFolder:
        return lbExtFilesShowFolder();
      case Event::lbExtFilesViewEntry:
        return Form1.showView(ViewOf(SelectedEntryFile()));
      case Event::Memo1ViewFile:
        return Memo1ViewFile();
      case Event::RegionalSettingsChanged:
        return ReadRegionalSettings();
      case Event::StopRequested:
        return StopCommand();
      case Event::FileToOpen:
        return OpenFileGiven();
    }
  });
}

// Wraps both the handlers and the end of a worker job, so failures of either look alike. The
// special kinds are caught ahead of std::exception because the first matching handler wins.
void TForm1::reportFailures(const std::function<void()>& step) {
  try {
    step();
  } catch (const engine::Stopped&) {
    // The files a stopped run began are gone with it: Memo1 says so under their lines.
    if (std::exchange(outputsListed_, false)) Memo1.appendLine(kNotKeptLine);
    boxes_.showMessage(kStoppedText);
  } catch (const toolkit::AbsentEntry& absent) {
    boxes_.showError(engine::AbsentIndexMessage(absent.index()), {});
  } catch (const std::exception& failure) {
    // The one place where a failure stops: the handler has ended, the window waits for the next.
    const auto* access = dynamic_cast<const engine::FileAccessError*>(&failure);
    // A refusal by another run's lock says at once what holds the files, and which process.
    if (access && access->code() == engine::code::kHeldByAnother && !access->detail().empty()) {
      return boxes_.showError(WithFullStop(failure.what()) + "\n" + WithFullStop(access->detail()),
                              {});
    }
    boxes_.showError(WithFullStop(failure.what()), access ? access->detail() : std::string());
  }
}

TForm1::CommandButtons TForm1::commandButtons() const {
  return {btnOpen.isEnabled(), btnSortDate.isEnabled(), btnSortID.isEnabled(), btnExt.isEnabled(),
          btnErrorCheck.isEnabled()};
}

void TForm1::setCommandButtons(const CommandButtons& states) {
  btnOpen.setEnabled(states.open);
  btnSortDate.setEnabled(states.sortDate);
  btnSortID.setEnabled(states.sortId);
  btnExt.setEnabled(states.ext);
  btnErrorCheck.setEnabled(states.errorCheck);
}

// The job and the finishing step can outlive this call, so the context and the failure are held by
// shared_ptr rather than as locals.
void TForm1::runCommand(std::function<void(const engine::Context&)> job,
                        std::function<void()> finish) {
  // Taken before the buttons are disabled; taken later, it would record five disabled buttons to
  // go back to.
  const CommandButtons before = commandButtons();
  setCommandButtons({false, false, false, false, false});
  btnStop.setEnabled(true);
  // A request left from an earlier run would otherwise still stand for this job.
  stop_.clear();
  outputsListed_ = false;
  auto context = std::make_shared<engine::Context>(
      engine::Context{{}, environment_.budget, environment_.now, settings_, &stop_, events_.get()});
  auto failure = std::make_shared<std::exception_ptr>();
  worker_.start(
      [job = std::move(job), context, failure] {
        // An exception does not pass from one thread to another by itself, so it is kept here and
        // thrown again when the job has ended.
        try {
          job(*context);
        } catch (...) {
          *failure = std::current_exception();
        }
      },
      [this, before, finish = std::move(finish), failure] {
        // Restored before finish() runs, so that button states set there are not overwritten by
        // the old ones.
        setCommandButtons(before);
        btnStop.setEnabled(false);
        reportFailures([&] {
          // A failed or stopped job throws here, so finish() is skipped.
          if (*failure) std::rethrow_exception(*failure);
          finish();
        });
      });
}

void TForm1::StopCommand() {
  // Only leaves a request in stop_, which the job was given through its context; the buttons come
  // back when the job has ended.
  if (running()) stop_.request();
}

void TForm1::ReadRegionalSettings() {
  settings_ = environment_.regionalSettings();
}

void TForm1::FormCreate() {
  ProgressBar1.setRange(0, 100);
  btnStop.setEnabled(false);
  // Without the marker file this button stays off: runCommand() gives back the state it found, and
  // DetectStage() does not touch it.
  if (!engine::FileExists(kMarkerFile)) btnErrorCheck.setEnabled(false);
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

// The display of Error split: clean / other / all, as plain figures.
void TForm1::RefreshErrorSplitDisplay(int32_t newCount, int32_t errCount) {
  ProgressBar1.setPosition(ProgressPercent(state_.ByteCount, state_.SrcSize));
  ProgressBar1.repaint();
  // With 5 clean and 2 other lines among 7 read, the caption is "5 / 2 / 7"; settings_ shapes only
  // the time here, unlike in ShowProgress().
  lblCount.setCaption(std::to_string(newCount) + " / " + std::to_string(errCount) + " / " +
                      std::to_string(state_.LineCount));
  lblCount.repaint();
  lblTime.setCaption(ElapsedText(environment_.now() - state_.StartTime, settings_));
  lblTime.repaint();
}

int64_t TForm1::GetSizeOfFile(const std::string& fileName) {
  return engine::EntrySize(fileName);
}

bool TForm1::FileCheck(const std::string& fileName) {
  return engine::FileExists(fileName);
}

// A file that is not there leaves the entries, LineCount and shownList_ as they were; only the
// selection goes to the first entry.
void TForm1::LoadListFile(const std::string& fileName) {
  if (FileCheck(fileName)) {
    engine::ListContents list = engine::LoadList(fileName);
    state_.LineCount = list.header;
    lbExtFiles.clear();
    for (std::string& entry : list.entries) lbExtFiles.add(std::move(entry));
    // Must change together with the entries: SelectedEntryFile() and lbExtFilesDblClick() read an
    // entry by the list it came from.
    shownList_ = fileName;
  }
  lbExtFiles.select(0);
}

// Tells the stage of the file just opened, loads its list and offers the commands that fit.
void TForm1::DetectStage() {
  const engine::Stage stage = engine::DetectStage(state_.LineText);
  // LineText names the opened file until here and the list file afterwards, so the stage must be
  // worked out first.
  state_.LineText = stage.listFile;
  if (stage.listExists) LoadListFile(stage.listFile);
  btnSortDate.setEnabled(stage.sortDate);
  btnSortID.setEnabled(stage.sortId);
  btnExt.setEnabled(stage.extract);
  if (stage.kind == engine::Stage::kRawLog) boxes_.showMessage(SplitFirstNotice(settings_));
  if (stage.grown) boxes_.showMessage(GrownLogNotice(stage.grown->newBytes, stage.grown->when));
  if (!stage.predecessor.empty()) boxes_.showMessage(PredecessorNotice(stage.predecessor));
  if (stage.anotherLog) boxes_.showMessage(kAnotherLogNotice);
  if (stage.listOlder) boxes_.showMessage(kIdListOlderNotice);
}

std::string TForm1::SelectedEntryFile() {
  const std::string file =
      engine::FileNamedByEntry(shownList_, lbExtFiles.item(lbExtFiles.selectedIndex()));
  // Thrown rather than shown here: the reportFailures() around the handler shows it, and the
  // caller's next step does not run.
  if (!FileCheck(file)) throw engine::FileAccessError(engine::code::kFileNotFound);
  return file;
}

void TForm1::CopySelectedEntry() {
  edtExtFile.setText(lbExtFiles.item(lbExtFiles.selectedIndex()));
}

void TForm1::lbExtFilesClick() {
  CopySelectedEntry();
}

// A double click or Enter: the entry is copied; a date list's entry that names a date file opens
// it, the next stage of the work. A key's entry or the Null file's is only picked: their files
// open from the entry menu.
void TForm1::lbExtFilesDblClick() {
  CopySelectedEntry();
  // Checked after the copy, so a double click during a run still fills edtExtFile but opens
  // nothing.
  if (running() || !engine::NamesDateFile(shownList_, edtExtFile.text())) return;
  // `false` keeps a file opened this way from heading the files opened lately.
  OpenAsChosen(SelectedEntryFile(), false);
}

}  // namespace logsifter
