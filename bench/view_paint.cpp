// The view's frames, timed offscreen: a screen whose lines hold many hits of the find, and Page
// Down through long lines.
//
//   view_paint FILE TEXT [FRAMES]   prints the slowest and the median frame, in ms
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "main/viewed_file.h"
#include "toolkit/qt/view_window.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int frames = argc > 3 ? std::atoi(argv[3]) : 20;
  auto* view = new logsifter::toolkit::qt::ViewWindow(logsifter::ViewOf(argv[1]));
  view->resize(1200, 900);
  view->show();
  while (view->indexing()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  auto* lines = view->lines();
  lines->setSought(QString::fromUtf8(argv[2]), true);
  std::vector<double> took;
  for (int frame = 0; frame < frames; ++frame) {
    QElapsedTimer timer;
    timer.start();
    lines->viewport()->repaint();
    took.push_back(double(timer.nsecsElapsed()) / 1e6);
    // Page Down.
    lines->verticalScrollBar()->setValue(lines->verticalScrollBar()->value() +
                                         lines->visibleLines());
    QApplication::processEvents();
  }
  std::sort(took.begin(), took.end());
  std::printf("frames %d: median %.2f ms, slowest %.2f ms\n", frames, took[took.size() / 2],
              took.back());
  view->close();
  return 0;
}
