#pragma once

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QClipboard>
#include <QMainWindow>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/view.h"

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QListView;
class QTimer;
class QToolBar;

namespace logsifter::toolkit::qt {

// The lines of a view, drawn as they are scrolled to: numbered in a gutter, a line cut at the
// bytes shown marked as going on, the hits of the find highlighted. Lines are asked of the file a
// screen ahead and behind, never more.
class LinesView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  LinesView(ViewedFile& file, QWidget* parent);
  ~LinesView() override;

  // The lines there are to scroll through: those indexed, or those read before any index.
  void setLineCount(int64_t lines);
  int64_t lineCount() const { return lineCount_; }
  // The first line on the screen (from 1), and a line shown, centred unless it is on the screen.
  int64_t topLine() const;
  void showLine(int64_t line);
  // The file's end: its last lines, numbered once they are indexed.
  void showEnd();
  bool atEnd() const;
  int visibleLines() const;
  // The lines read afresh: the file changed or grew.
  void reread();
  // The text whose hits are highlighted, and the line found last.
  void setSought(const QString& text, bool matchCase);
  const QString& sought() const { return sought_; }
  bool soughtMatchesCase() const { return matchCase_; }
  void setFoundLine(std::optional<int64_t> line);
  std::optional<int64_t> foundLine() const { return found_; }
  // The lines selected (first and last as dragged, either way round), none; all of them.
  std::optional<std::pair<int64_t, int64_t>> selection() const { return selection_; }
  void setSelection(std::optional<std::pair<int64_t, int64_t>> lines);
  // The text of `line` where it is at hand (on the screen or about it).
  std::optional<std::string> textOf(int64_t line) const;
  // The line at a point of the viewport.
  int64_t lineAt(const QPoint& point) const;
  // For tests: the lines drawn last, as they were shown.
  const std::vector<ViewLine>& shownLines() const { return shown_; }
  bool showingLastLines() const { return lastLinesOnly_; }

 signals:
  // The user scrolled: towards the end or away from it.
  void scrolledByUser();
  // The context menu's asks, of the line it was opened on.
  void linesOfKeyAsked(int64_t line);
  void goToDateAsked(int64_t line);
  void markAsked(int64_t line);
  void wholeLineAsked(int64_t line);
  void copyAsked();
  void listMarksAsked();
  // A drag selected lines: they go to the X selection.
  void selectedByUser();
  // The hit of the find in `line` lies past the bytes shown of it.
  void hitPastShown(int64_t line);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // The lines about `top` at hand: true when they are; else they are read away from the window's
  // thread and drawn once they come.
  bool fetch(int64_t top);
  void readAway();
  // The first hit of the find in `line`, when its text is at hand, scrolled to sideways.
  void scrollToHitIn(int64_t line);
  void updateScrollRange();
  // The first line on the screen is the view's own, 64 bits wide; the scroll bar's places stand
  // for it, one a line up to kScrollSteps lines, a share of them past that.
  static constexpr int64_t kScrollSteps = int64_t(1) << 30;
  int64_t lastTop() const;
  int steps() const;
  int valueOf(int64_t top) const;
  int64_t topOf(int value) const;
  void setTop(int64_t line);
  int gutterWidth() const;
  int lineHeight() const;

  ViewedFile& file_;
  int64_t lineCount_ = 0;
  int64_t top_ = 1;
  // The bar is set to the line on the screen, not by the user.
  bool placing_ = false;
  // The lines held: from cachedFrom_ on.
  int64_t cachedFrom_ = 0;
  std::vector<ViewLine> cached_;
  // The lines of a file not read at once: asked of a thread of their own.
  std::thread reader_;
  std::mutex asked_;
  std::condition_variable askedChanged_;
  std::optional<std::pair<int64_t, int32_t>> wanted_;
  int64_t askedFrom_ = 0;
  bool closing_ = false;
  QString readFailure_;
  std::vector<ViewLine> shown_;
  // Before the index reaches the end: the last lines alone, unnumbered.
  bool lastLinesOnly_ = false;
  std::vector<ViewLine> lastLines_;
  QString sought_;
  bool matchCase_ = true;
  std::optional<int64_t> found_;
  std::optional<std::pair<int64_t, int64_t>> selection_;
  bool selecting_ = false;
  // The line whose first hit is to be scrolled to sideways once its text is fetched.
  std::optional<int64_t> hitToShow_;
  int widest_ = 0;
};

// A strip beside the lines: where the lines listed and the marked lines lie in the whole file, and
// the screen among them; a click goes there.
class LinesStrip : public QWidget {
  Q_OBJECT
 public:
  LinesStrip(ViewedFile& file, LinesView& lines, QWidget* parent);
  QSize sizeHint() const override;
  // The lines of the file the strip's pixel `y` stands for: from the first to before the second.
  std::pair<int64_t, int64_t> linesAt(int y) const;
  // For tests: the pixels a listed line and a mark were drawn at, last paint.
  const std::vector<int>& listedAt() const { return listedAt_; }
  const std::vector<int>& markedAt() const { return markedAt_; }
  const std::vector<int>& datesAt() const { return datesAt_; }

 signals:
  void lineAsked(int64_t line);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  ViewedFile& file_;
  LinesView& lines_;
  std::vector<int> listedAt_;
  std::vector<int> markedAt_;
  std::vector<int> datesAt_;
  // The dates' starts as last painted.
  std::vector<std::pair<int64_t, std::string>> dates_;
};

// The filtered view's rows, as the file lists them: "NUMBER  text". Rows are told to the list as
// they are found, a batch at a time.
class FilteredModel : public QAbstractListModel {
  Q_OBJECT
 public:
  FilteredModel(ViewedFile& file, QObject* parent);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The rows listed now: those found since the last call added, or all made anew.
  void refresh(bool anew);
  int64_t numberAt(int row) const;

 private:
  ViewedFile& file_;
  int rows_ = 0;
};

// A view of one file in a window of its own. Its first lines show at once; the file's index is
// built on a thread of the view's, and the scroll bar and Go to line reach what it indexed so
// far. The view follows the file as it grows while it shows the end. Find (Ctrl+F, F3,
// Shift+F3) runs on another thread, with its progress and a stop.
class ViewWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit ViewWindow(std::unique_ptr<ViewedFile> file, QWidget* parent = nullptr);
  ~ViewWindow() override;

  LinesView* lines() const { return view_; }
  // What the status bar says.
  QString status() const;
  bool following() const { return rules_.following(); }
  // Go to line, as Ctrl+G asks it; a find, as the find bar runs it.
  void goToLine(int64_t line);
  void find(const QString& text, bool matchCase, bool forwards);
  bool indexing() const { return rules_.indexing(); }
  bool finding() const { return rules_.finding(); }
  // The filtered view, as the find bar's List all runs it: every line holding `text` listed in a
  // pane below the lines, a click or Enter on one going to it.
  void listAll(const QString& text, bool regex, bool matchCase,
               FilterField field = FilterField::kAnywhere);
  // Lines of this key: every line whose ID key is that of `line`, listed so. Go to date: the
  // first line of a record date.
  void listLinesOfKey(int64_t line);
  void goToDate(const QString& date);
  // Marks: Ctrl+M gives or takes away the mark of a line, F2 and Shift+F2 go to the next and the
  // one before; List marked lines fills the pane with them. Copy (Ctrl+C) puts the lines selected,
  // else those marked, else the one marked by a find, on the clipboard.
  void toggleMark(int64_t line);
  // A line in a pane of its own, wrapped, as far as kWholeLineBytes of it.
  static constexpr size_t kWholeLineBytes = size_t(16) << 20;
  void showWholeLine(int64_t line);
  // Where in `line` the find's hit lies, past what the view shows of it, said in the status bar.
  void tellHitPastShown(int64_t line);
  void goToMark(bool forwards);
  void listMarks();
  void copyLines(QClipboard::Mode mode);
  bool listing() const { return rules_.listing(); }
  QListView* filteredList() const { return filteredList_; }
  LinesStrip* strip() const { return strip_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void startIndexing();
  void indexed(int64_t lines, int64_t bytes, bool done, const QString& failure);
  void stopFind();
  void stopListing();
  void listed(const QString& failure);
  // While the view follows the end, the list goes on through what the file gains.
  void listOn();
  void startLister(std::function<void()> work);
  void checkGrowth();
  void askGoToLine();
  void askGoToDate(int64_t line);
  // The line a key or date is taken from: the one marked while on the screen, else the first.
  int64_t currentLine() const;
  ViewPlace place() const;
  void showFindBar();
  void findNext(bool forwards);
  void showStatus();
  void join();
  // Kept whole once it reaches the end, and when the view closes, for the next view or lines.
  void keepIndex();

  std::unique_ptr<ViewedFile> file_;
  ViewRules& rules_;
  LinesView* view_;
  QLabel* status_;
  QToolBar* findBar_;
  QLineEdit* findText_;
  QCheckBox* matchCase_;
  QCheckBox* regex_;
  QListView* filteredList_;
  LinesStrip* strip_;
  FilteredModel* filteredModel_;
  QTimer* listedRows_;
  QTimer* growth_;
  QFileSystemWatcher* changes_;
  // The file was written to since it was last indexed, as the system told.
  bool changed_ = false;
  // The threads of work, and what stops each; what they do is told to the rules on the window's
  // thread.
  std::thread indexer_;
  std::thread finder_;
  std::thread lister_;
  std::atomic<bool> stopIndexing_ = false;
  std::atomic<bool> stopFinding_ = false;
  std::atomic<bool> stopListing_ = false;
  std::atomic<int64_t> bytesListed_ = 0;
};

}  // namespace logsifter::toolkit::qt
