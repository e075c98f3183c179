/*
 * Places the top row's panels and the list column from stored 96-dpi distances, scaled to the
 * primary screen. A Panel arranges its caption and controls through a QHBoxLayout, while
 * ListColumn sets its children's geometry by hand at each resize and so needs place() called
 * first.
 */
#include "toolkit/qt/layout.h"

#include <QResizeEvent>

namespace logsifter::toolkit::qt {

Panel::Panel(QWidget* parent, const PanelPlace& place)
    : QFrame(parent), storedWidth_(Scaled(place.width)) {
  setObjectName(place.name);
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setAutoFillBackground(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedHeight(Scaled(kHeight));
  const int frame = frameWidth();
  auto* label = new QLabel(place.caption, this);
  label->setObjectName(QString(place.name) + "Caption");
  label->setMinimumWidth(WidthShowing(label, place.caption, place.captionWidth - frame));
  layout_ = new QHBoxLayout(this);
  layout_->setSpacing(0);
  // Stored distances count from the panel's outer edge, but the layout starts inside the frame, so
  // the frame's width comes off each of them.
  layout_->setContentsMargins(0, Scaled(place.top) - frame, Scaled(place.right) - frame,
                              Scaled(place.bottom) - frame);
  layout_->addWidget(label);
}

void Panel::add(QWidget* control, int gap) {
  if (gap > 0) layout_->addSpacing(Scaled(gap));
  // A stretch of 1, as Figure() sets, gives the control the panel's spare width; 0 leaves it at
  // its own.
  layout_->addWidget(control, control->sizePolicy().horizontalStretch(), Qt::AlignVCenter);
}

QLabel* Figure(QWidget* parent, const char* name, const char* initial) {
  auto* label = new QLabel(initial, parent);
  label->setObjectName(name);
  QSizePolicy filling(QSizePolicy::Expanding, QSizePolicy::Fixed);
  filling.setHorizontalStretch(1);
  label->setSizePolicy(filling);
  return label;
}

void ListColumn::place(QProgressBar* bar, QPushButton* stop, QListView* list) {
  bar_ = bar;
  stop_ = stop;
  list_ = list;
}

void ListColumn::resizeEvent(QResizeEvent*) {
  const int stopWidth = stop_->sizeHint().width();
  bar_->setGeometry(0, 0, width() - stopWidth, Scaled(kBarHeight));
  stop_->setGeometry(width() - stopWidth, 0, stopWidth, Scaled(kBarHeight));
  list_->setGeometry(0, Scaled(kBarHeight), width(), height() - Scaled(kBarHeight));
}

}  // namespace logsifter::toolkit::qt
