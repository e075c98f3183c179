#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "toolkit/toolkit.h"

namespace logsifter::toolkit::qt {

// Runs a command on a thread of its own. The calls it posts reach the window's thread in order, a
// few milliseconds' worth at a time, so that the event loop turns between them.
class ThreadWorker : public QObject, public Worker {
 public:
  ~ThreadWorker() override;
  void start(std::function<void()> job, std::function<void()> done) override;
  void post(std::function<void()> call) override;
  bool busy() const override { return busy_; }
  // Called as a command ends, before what it shows.
  void beforeDone(std::function<void()> call) { beforeDone_ = std::move(call); }

 private:
  void drain();

  std::function<void()> beforeDone_;
  std::thread thread_;
  bool busy_ = false;
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool drainPosted_ = false;
};

// The longest time the event loop went without turning, from construction on: a timer asks for
// a turn every `intervalMs` milliseconds and notes how long each took to come.
class LoopGapMeter {
 public:
  explicit LoopGapMeter(int intervalMs);
  qint64 longestMs() const;

 private:
  QTimer turns_;
  QElapsedTimer clock_;
  qint64 lastTurn_ = 0;
  qint64 longest_ = 0;
};

}  // namespace logsifter::toolkit::qt
