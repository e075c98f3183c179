#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/toolkit.h"

// The real window: Qt Widgets, placed by layouts at the stored positions at the stored size and
// growing from there, behind the toolkit's classes.
class QMessageBox;

namespace logsifter::toolkit::qt {

// Entries of the list box; stays fast with millions of them.
class EntryModel : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void clear();
  void add(std::string entry);
  int count() const { return int(entries_.size()); }
  const std::string& at(int index) const { return entries_[size_t(index)]; }
  // Makes entries added since the last call known to the view.
  void publish();

 private:
  std::vector<std::string> entries_;
  int published_ = 0;
};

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

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(std::string applicationTitle, EventHandler handler);
  ~MainWindow() override;

  logsifter::toolkit::Controls controls();

  // The widgets, by the names of the layout; for tests of the real window.
  QWidget* widget(const char* name) const;
  // Opens `file` as if chosen in the dialog: named on the command line, or dropped.
  // Opens the first of `files`, given on the command line or dropped, and says the others were not.
  void openFiles(const std::vector<std::string>& files);

 protected:
  void changeEvent(QEvent* event) override;
  // While a command runs: asks, stops it and waits for its end before the window closes.
  void closeEvent(QCloseEvent* event) override;
  // A file dropped on the window is opened.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Adapters;
  // A button at least as wide as stored, and as wide as its caption needs.
  QPushButton* addButton(QWidget* parent, const char* name, const char* caption, int storedWidth,
                         Event event);
  // The context menu of the list's entries: open the file an entry names, or show its folder.
  void addEntryMenu(QListView* list);
  // The Open button's context menu: the files opened lately, the last first.
  void addRecentFilesMenu(QPushButton* open);
  // The window's size and the splitter, for the next run.
  void rememberLayout();

  EventHandler handler_;
  std::string applicationTitle_;
  std::unique_ptr<Adapters> adapters_;
  ThreadWorker worker_;
  bool closing_ = false;
  // The question asked when the window is closed during a run, while it is asked.
  QMessageBox* closeQuestion_ = nullptr;
};

}  // namespace logsifter::toolkit::qt
