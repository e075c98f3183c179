#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

#include "toolkit/qt/qt_text.h"

// The pieces the window is laid out from, at the stored positions and growing from there.
namespace logsifter::toolkit::qt {

// Where a panel of the top row stands, as stored: its width (0: as its controls need), where its
// first control starts after the caption, and the distances of its controls to its edges.
struct PanelPlace {
  const char* name;
  const char* caption;
  int width;
  int captionWidth;
  int top;
  int right;
  int bottom;
};

// A raised panel of the top row: its caption, then its controls, at the stored distances. A
// caption or a figure that needs more room than stored takes it; the row makes way.
class Panel : public QFrame {
 public:
  Panel(QWidget* parent, const PanelPlace& place);
  // Adds `control` `gap` pixels after the one before it.
  void add(QWidget* control, int gap = 0);
  QSize sizeHint() const override { return atLeastStored(QFrame::sizeHint()); }
  QSize minimumSizeHint() const override { return atLeastStored(QFrame::minimumSizeHint()); }
  static constexpr int kHeight = 33;

 private:
  QSize atLeastStored(QSize size) const {
    return {std::max(size.width(), storedWidth_), size.height()};
  }
  int storedWidth_;
  QHBoxLayout* layout_;
};

// A figure: takes the rest of its panel, and as much more as its text needs.
QLabel* Figure(QWidget* parent, const char* name, const char* initial);

// The progress bar with the Stop button beside it, above the list box: the list's first row is
// never covered.
class ListColumn : public QWidget {
 public:
  explicit ListColumn(QWidget* parent) : QWidget(parent) {}
  void place(QProgressBar* bar, QPushButton* stop, QListView* list);
  QSize sizeHint() const override { return {Scaled(193), Scaled(574)}; }
  QSize minimumSizeHint() const override { return {Scaled(60), Scaled(kBarHeight + 40)}; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  static constexpr int kBarHeight = 21;
  QProgressBar* bar_ = nullptr;
  QPushButton* stop_ = nullptr;
  QListView* list_ = nullptr;
};

}  // namespace logsifter::toolkit::qt
