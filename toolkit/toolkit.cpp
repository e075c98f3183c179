/*
 * Rebuilds a set of controls with the caller's dialog and boxes in place of its own, the other
 * controls staying the same objects.
 */
#include "toolkit/toolkit.h"

namespace logsifter::toolkit {

// Only references are copied, so dialog and boxes must outlive the result.
Controls WithDialogs(const Controls& c, FileDialog& dialog, Boxes& boxes) {
  return {.Form1 = c.Form1,
          .btnOpen = c.btnOpen,
          .btnSortDate = c.btnSortDate,
          .btnSortID = c.btnSortID,
          .btnExt = c.btnExt,
          .btnErrorCheck = c.btnErrorCheck,
          .btnStop = c.btnStop,
          .lblFileSize = c.lblFileSize,
          .lblCount = c.lblCount,
          .lblTime = c.lblTime,
          .edtExtFile = c.edtExtFile,
          .Memo1 = c.Memo1,
          .lbExtFiles = c.lbExtFiles,
          .ProgressBar1 = c.ProgressBar1,
          .OpenDialog1 = dialog,
          .boxes = boxes,
          .worker = c.worker};
}

}  // namespace logsifter::toolkit
