#include "toolkit/toolkit.h"

#include <time.h>

#include <cmath>

namespace toolkit {

double Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Days counted from 1899-12-30, the day part of the date-time, plus the local time of day.
  const double localSeconds = double(now.tv_sec) + double(local.tm_gmtoff);
  const double days = std::floor(localSeconds / 86400.0) + 25569.0;
  const double secondsOfDay = std::fmod(localSeconds, 86400.0);
  const double milliseconds = std::floor(double(now.tv_nsec) / 1e6);
  return days + (secondsOfDay + milliseconds / 1000.0) / 86400.0;
}

Controls WithDialogs(const Controls& c, FileDialog& dialog, Boxes& boxes) {
  return {c.Form1,         c.btnOpen,     c.btnSortDate,  c.btnSortID, c.btnExt,
          c.btnErrorCheck, c.lblFileSize, c.lblCount,     c.lblTime,   c.edtExtFile,
          c.Memo1,         c.lbExtFiles,  c.ProgressBar1, dialog,      boxes};
}

std::string ListIndexMessage(int index) {
  return "List index out of bounds (" + std::to_string(index) + ")";
}

}  // namespace toolkit
