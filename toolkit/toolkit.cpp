#include "toolkit/toolkit.h"

namespace toolkit {

Controls WithDialogs(const Controls& c, FileDialog& dialog, Boxes& boxes) {
  return {c.Form1,        c.btnOpen,  c.btnSortDate, c.btnSortID,  c.btnExt, c.btnErrorCheck,
          c.lblFileSize,  c.lblCount, c.lblTime,     c.edtExtFile, c.Memo1,  c.lbExtFiles,
          c.ProgressBar1, dialog,     boxes,         c.worker};
}

std::string ListIndexMessage(int index) {
  return "List index out of bounds (" + std::to_string(index) + ")";
}

}  // namespace toolkit
