// How soon a view following a file's end shows a line appended to it: the view opened offscreen
// at the file's end, then a line appended at a time, each timed from its write until the view
// shows it.
//
//   view_follow FILE [LINES]   appends to FILE; prints the median and the slowest, in ms
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "main/viewed_file.h"
#include "toolkit/qt/view_window.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int appended = argc > 2 ? std::atoi(argv[2]) : 20;
  auto* view = new logsifter::toolkit::qt::ViewWindow(logsifter::ViewOf(argv[1]));
  view->resize(1200, 900);
  view->show();
  while (view->indexing()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // Ctrl+End: the view follows the end from there.
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QApplication::sendEvent(view->lines(), &end);
  QApplication::processEvents();
  const auto waitFor = [](int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  };
  waitFor(200);
  const auto shows = [&](const std::string& text) {
    const auto& shown = view->lines()->shownLines();
    return std::any_of(shown.begin(), shown.end(),
                       [&](const auto& line) { return line.text == text; });
  };
  std::vector<double> took;
  for (int n = 0; n < appended; ++n) {
    const std::string line = "KTQRZ-HNB0417,2020-08-12,followed " + std::to_string(n);
    QElapsedTimer timer;
    timer.start();
    std::ofstream(argv[1], std::ios::app) << line << "\r\n";
    while (!shows(line) && timer.elapsed() < 10000) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      view->lines()->viewport()->repaint();
    }
    took.push_back(double(timer.nsecsElapsed()) / 1e6);
    waitFor(50);
  }
  std::sort(took.begin(), took.end());
  std::printf("appended %d: median %.1f ms, slowest %.1f ms\n", appended, took[took.size() / 2],
              took.back());
  view->close();
  return 0;
}
