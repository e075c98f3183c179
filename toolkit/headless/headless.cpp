/*
 * Carries out the parts of the headless controls that need more than a stored value: bounds,
 * scripted answers and running a job. An index or position out of range is met by throwing,
 * ignoring or clamping, depending on the method. Controls::view gathers the members into the
 * toolkit's own Controls.
 */
#include "toolkit/headless/headless.h"

#include <stdexcept>

namespace logsifter::toolkit::headless {

void ListBox::clear() {
  entries.clear();
  selected_ = -1;
}

std::string ListBox::item(int index) const {
  if (index < 0 || index >= count()) throw AbsentEntry(index);
  return entries[size_t(index)];
}

void ListBox::select(int index) {
  if (index >= 0 && index < count()) selected_ = index;
}

void ProgressBar::setRange(int minimum, int maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
}

void ProgressBar::setPosition(int position) {
  // In a range of 0 to 100, 130 becomes 100 and -5 becomes 0.
  position_ = position < minimum_ ? minimum_ : position > maximum_ ? maximum_ : position;
}

bool FileDialog::execute() {
  if (answers_.empty()) return false;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  // A cancel uses up its answer but leaves fileName_ as it was.
  if (!answer) return false;
  fileName_ = std::move(*answer);
  return true;
}

logsifter::toolkit::Controls Controls::view() {
  return {.Form1 = Form1,
          .btnOpen = btnOpen,
          .btnSortDate = btnSortDate,
          .btnSortID = btnSortID,
          .btnExt = btnExt,
          .btnErrorCheck = btnErrorCheck,
          .btnStop = btnStop,
          .lblFileSize = lblFileSize,
          .lblCount = lblCount,
          .lblTime = lblTime,
          .edtExtFile = edtExtFile,
          .Memo1 = Memo1,
          .lbExtFiles = lbExtFiles,
          .ProgressBar1 = ProgressBar1,
          .OpenDialog1 = OpenDialog1,
          .boxes = boxes,
          .worker = worker};
}

void Worker::start(std::function<void()> job, std::function<void()> done) {
  busy_ = true;
  job();
  // Cleared before done runs, so done finds the worker idle and may start another job.
  busy_ = false;
  done();
}

}  // namespace logsifter::toolkit::headless
