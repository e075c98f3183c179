/*
 * Carries a job's calls from its thread to the window's through a locked queue, emptied in slices
 * between turns of the event loop. The job's end travels the same queue, so it follows the calls
 * the job posted. A separate meter records the longest gap between turns.
 */
#include "toolkit/qt/worker.h"

namespace logsifter::toolkit::qt {

namespace {

// Calls posted by the worker run for at most this long before the event loop turns again.
constexpr qint64 kDrainMs = 15;

}  // namespace

LoopGapMeter::LoopGapMeter(int intervalMs) {
  QObject::connect(&turns_, &QTimer::timeout, [this] {
    longest_ = std::max(longest_, clock_.elapsed() - lastTurn_);
    lastTurn_ = clock_.elapsed();
  });
  clock_.start();
  turns_.start(intervalMs);
}

qint64 LoopGapMeter::longestMs() const {
  // The gap still open counts too, so a stalled loop shows before its timer fires.
  return std::max(longest_, clock_.elapsed() - lastTurn_);
}

ThreadWorker::~ThreadWorker() {
  if (thread_.joinable()) thread_.join();
}

void ThreadWorker::start(std::function<void()> job, std::function<void()> done) {
  busy_ = true;
  thread_ = std::thread([this, job = std::move(job), done = std::move(done)]() mutable {
    job();
    post([this, done = std::move(done)] {
      // Joined and no longer busy before done runs, so done can start another job.
      thread_.join();
      busy_ = false;
      if (beforeDone_) beforeDone_();
      done();
    });
  });
}

void ThreadWorker::post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  if (drainPosted_) return;
  drainPosted_ = true;
  QMetaObject::invokeMethod(
      this, [this] { drain(); }, Qt::QueuedConnection);
}

void ThreadWorker::drain() {
  QElapsedTimer turn;
  turn.start();
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) {
        drainPosted_ = false;
        return;
      }
      // drainPosted_ stays true here, so post queues no second drain. With 10 ms calls, two run
      // and the check at 20 ms yields.
      if (turn.elapsed() >= kDrainMs) {
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
        return;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}

}  // namespace logsifter::toolkit::qt
