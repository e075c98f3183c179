#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/qt/entry_model.h"
#include "toolkit/qt/worker.h"
#include "toolkit/toolkit.h"

// The real window: Qt Widgets, placed by layouts at the stored positions at the stored size and
// growing from there, behind the toolkit's classes.
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;

namespace logsifter::toolkit::qt {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(std::string applicationTitle, EventHandler handler);
  ~MainWindow() override;

  logsifter::toolkit::Controls controls();

  // The widgets, by the names of the layout; for tests of the real window.
  QWidget* widget(const char* name) const;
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
  // The window's widgets, kept as they are made.
  struct Widgets {
    QLabel* status = nullptr;
    QPushButton *btnOpen = nullptr, *btnSortDate = nullptr, *btnSortID = nullptr, *btnExt = nullptr,
                *btnErrorCheck = nullptr, *btnStop = nullptr;
    QLabel *lblFileSize = nullptr, *lblCount = nullptr, *lblTime = nullptr;
    QLineEdit* edtExtFile = nullptr;
    QListView* lbExtFiles = nullptr;
    EntryModel* entries = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QSplitter* splitter = nullptr;
  };
  // The window's font: the stored narrow face, or the system's condensed.
  void setStoredFont();
  // The top row: the panels of buttons and figures, and the Error button.
  QHBoxLayout* buildTopRow(QWidget* client);
  // The list column (progress bar, Stop, the list) beside Memo1, split.
  QSplitter* buildBody(QWidget* client);
  QListView* buildList(QWidget* column);
  QPlainTextEdit* buildMemo(QWidget* parent);
  // The tab order of the stored layout, Escape and Ctrl+O.
  void addKeys();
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
  Widgets w_;
  std::unique_ptr<Adapters> adapters_;
  ThreadWorker worker_;
  bool closing_ = false;
  // The question asked when the window is closed during a run, while it is asked.
  QMessageBox* closeQuestion_ = nullptr;
};

}  // namespace logsifter::toolkit::qt
