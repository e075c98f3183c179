/*
 * Shows one file's lines by number in a window of its own, with an overview strip beside them, a
 * list of filtered lines below and a find bar. The window indexes, finds and lists on three
 * threads, and the lines view has a reader thread for files whose lines cannot be read at once.
 * These threads share file_ and hand their results to the GUI thread by queued calls, where rules_
 * takes them in and yields the status text. A thread is stopped by its flag and joined before
 * another takes its place, and before file_ goes.
 */
#include "toolkit/qt/view_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <exception>

#include "toolkit/qt/qt_text.h"

namespace logsifter::toolkit::qt {

namespace {

// The mark after the bytes shown of a line that goes on.
const QString kGoesOn = QStringLiteral(" \u2026 (the line goes on)");
// How often the view looks whether its file grew.
constexpr int kGrowthCheckMs = 1000;

// Grouped in the manner of the default locale: 1234567 reads 1,234,567 in US English.
QString Figure(int64_t n) {
  return QLocale().toString(qlonglong(n));
}

// Where the characters of a line stand across the view, told only as far as a paint asks: at a
// fixed step for a line of ASCII alone (the view's face is monospaced), else measured on from
// the place told last. A frame lays out the slice of each line that shows, whatever its length.
class LineLayout {
 public:
  // An empty line counts as ASCII, since all_of holds for no characters, so its width is 0 without
  // any measuring.
  LineLayout(const QString& text, const QFontMetrics& metrics)
      : text_(text),
        metrics_(metrics),
        step_(metrics.horizontalAdvance(QLatin1Char('0'))),
        fixed_(std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {}

  // The left of character `index`; asked in order, or from the start again.
  int xOf(qsizetype index) {
    // An index past the end is told as the line's right edge, so a caller may ask for the end of a
    // hit without checking it.
    index = std::clamp<qsizetype>(index, 0, text_.size());
    // Multiplied as qsizetype and capped before the cast: 300,000,000 characters of 8 pixels make
    // 2,400,000,000, more than an int holds.
    if (fixed_) return int(std::min<qsizetype>(index * step_, INT_MAX));
    // Widths add up from left to right only, so an index before the place told last starts over at
    // character 0.
    if (index < at_) at_ = 0, x_ = 0;
    // Just the stretch since the last place is measured. Asking in rising order thus goes over the
    // text once, while jumping back costs a new start.
    x_ += metrics_.horizontalAdvance(text_.mid(at_, index - at_));
    at_ = index;
    return x_;
  }
  // The first character whose right edge passes `x`; measured on from the place told last where
  // that lies before `x`.
  qsizetype indexAt(int x) {
    // With a step of 8, x = 20 gives character 2, which spans 16 to 24. The step is taken as at
    // least 1, so a font without a width for 0 does not divide by zero.
    if (fixed_) return std::min<qsizetype>(x / std::max(step_, 1), text_.size());
    constexpr qsizetype kPiece = 64;
    // The remembered place serves only if it is not already right of x; otherwise the measuring
    // begins at the start of the line.
    qsizetype index = x_ <= x ? at_ : 0;
    int left = x_ <= x ? x_ : 0;
    // Whole pieces of 64 characters are passed over first, and the loop after this one goes
    // through the piece that crosses x character by character. A far place in a long line so takes
    // few measurings.
    while (index < text_.size()) {
      const qsizetype piece = std::min(kPiece, text_.size() - index);
      const int width = metrics_.horizontalAdvance(text_.mid(index, piece));
      if (left + width > x) break;
      left += width;
      index += piece;
    }
    while (index < text_.size()) {
      const int width = metrics_.horizontalAdvance(text_.mid(index, 1));
      if (left + width > x) break;
      left += width;
      ++index;
    }
    // Kept for the next call, so that an xOf of this index or a later one measures on from here.
    at_ = index;
    x_ = left;
    return index;
  }
  // The line's width, told at once for ASCII and otherwise as far as it was measured.
  int width() const {
    // For other text the guess of one step a character stands in until the measured part is wider,
    // so the result may still grow as more of the line is laid out.
    return fixed_ ? int(std::min<qsizetype>(text_.size() * step_, INT_MAX))
                  : std::max(x_, int(std::min<qsizetype>(text_.size() * step_, INT_MAX)));
  }

 private:
  // Both are references: the text and the metrics must outlive the layout, as paintEvent's locals
  // do.
  const QString& text_;
  const QFontMetrics& metrics_;
  const int step_;
  const bool fixed_;
  qsizetype at_ = 0;
  int x_ = 0;
};

}  // namespace

// The bar's value cannot name every line of a long file, so the view keeps its first line in top_
// and treats the bar as a picture of it. Whoever changes top_ from code sets placing_ while moving
// the bar.
LinesView::LinesView(ViewedFile& file, QWidget* parent) : QAbstractScrollArea(parent), file_(file) {
  setObjectName("lines");
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  setFont(fixed);
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Base);
  setFocusPolicy(Qt::StrongFocus);
  verticalScrollBar()->setSingleStep(1);
  // Left and Right move a character: the view's face is monospaced.
  horizontalScrollBar()->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('0')));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // A changed bar value ends the display of the last lines alone, whether the user or the code
    // moved it. That is why showEnd sets lastLinesOnly_ again after its own moves.
    lastLinesOnly_ = false;
    // A drag of the bar: its place stands for a line of the whole file; a place that is the
    // line's own leaves it where it is.
    if (!placing_ && value != valueOf(top_)) top_ = topOf(value);
    viewport()->update();
  });
  // A step of a line or a page is one, whatever share of the bar a line is.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
    // Qt sends actionTriggered after it has moved the slider position and before that position
    // becomes the value. The line is counted from top_ here, not from the bar, where one step may
    // stand for many lines.
    const int64_t page = visibleLines();
    int64_t top = top_;
    if (action == QAbstractSlider::SliderSingleStepAdd) top += 1;
    if (action == QAbstractSlider::SliderSingleStepSub) top -= 1;
    if (action == QAbstractSlider::SliderPageStepAdd) top += page;
    if (action == QAbstractSlider::SliderPageStepSub) top -= page;
    if (top == top_) return;
    top_ = std::clamp<int64_t>(top, 1, lastTop());
    placing_ = true;
    // Replaces the position Qt chose for the step. When Qt then makes it the value, placing_ is
    // false again, and the comparison with valueOf(top_) in the slot above is what keeps top_ from
    // being rounded.
    verticalScrollBar()->setSliderPosition(valueOf(top_));
    placing_ = false;
  });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(),
          qOverload<>(&QWidget::update));
  // Put off to the next turn of the event loop, since at this moment the bar has not taken its new
  // value and a listener asking atEnd() would get the old place.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this] { QTimer::singleShot(0, this, &LinesView::scrolledByUser); });
}

int LinesView::lineHeight() const {
  return fontMetrics().height();
}

// Counts whole lines: 605 pixels at 20 a line give 30. It is at least 1, so that a view squeezed
// flat still has a page to scroll and to read by.
int LinesView::visibleLines() const {
  return std::max(1, viewport()->height() / lineHeight());
}

int LinesView::gutterWidth() const {
  // Room for at least three digits, so the gutter holds still for short files, and three widths
  // more for the marks and the margin. 12,345 lines take 5 + 3 = 8 widths.
  const int digits = int(std::to_string(std::max<int64_t>(lineCount_, 999)).size());
  return fontMetrics().horizontalAdvance(QLatin1Char('9')) * (digits + 3);
}

void LinesView::setLineCount(int64_t lines) {
  if (lines == lineCount_) return;
  lineCount_ = lines;
  // The count sets the last possible top and the width of the gutter, so both bars' ranges follow
  // from it.
  updateScrollRange();
  viewport()->update();
}

// The top line at which the last line stands at the bottom: 1000 lines with 40 visible give 961. A
// file shorter than the screen gives 1.
int64_t LinesView::lastTop() const {
  return std::max<int64_t>(1, lineCount_ - visibleLines() + 1);
}

// The vertical bar's maximum: one place for each line the top can move by, up to kScrollSteps,
// beyond which a place covers several lines.
int LinesView::steps() const {
  return int(std::min<int64_t>(lastTop() - 1, kScrollSteps));
}

// The bar's place for a top line, one to one while the lines fit. With three times kScrollSteps
// lines to scroll, tops 1 to 3 give place 0 and top 4 gives place 1. The product is taken in 128
// bits because it may pass 64.
int LinesView::valueOf(int64_t top) const {
  const int64_t lines = lastTop() - 1;
  if (lines <= kScrollSteps) return int(top - 1);
  return int(static_cast<__int128>(top - 1) * kScrollSteps / lines);
}

int64_t LinesView::topOf(int value) const {
  const int64_t lines = lastTop() - 1;
  if (lines <= kScrollSteps) return int64_t(value) + 1;
  return int64_t(static_cast<__int128>(value) * lines / kScrollSteps) + 1;
}

// Any line may be passed; it is clamped to 1 through lastTop(). top_ is set before the bar, so
// that the slot of valueChanged finds them in agreement.
void LinesView::setTop(int64_t line) {
  top_ = std::clamp<int64_t>(line, 1, lastTop());
  placing_ = true;
  verticalScrollBar()->setValue(valueOf(top_));
  placing_ = false;
  // Asked for here as well, since a top that moves within one place of the bar changes no value
  // and sends no signal.
  viewport()->update();
}

void LinesView::updateScrollRange() {
  // Lines past the bar's int range are reached all the same: its places stand for shares of them.
  placing_ = true;
  // Shrinking the range can change the value by itself; placing_ is already set, so that this does
  // not overwrite top_.
  verticalScrollBar()->setRange(0, steps());
  verticalScrollBar()->setPageStep(int(std::min<int64_t>(visibleLines(), std::max(steps(), 1))));
  top_ = std::clamp<int64_t>(top_, 1, lastTop());
  verticalScrollBar()->setValue(valueOf(top_));
  placing_ = false;
  // The widest line met so far plus the gutter, less the viewport: 2000 + 60 - 800 gives a maximum
  // of 1260. Lines not yet painted are not counted, so the range grows while one scrolls.
  horizontalScrollBar()->setRange(0, std::max(0, widest_ - viewport()->width() + gutterWidth()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

int64_t LinesView::topLine() const {
  return top_;
}

// Brings a line onto the screen with as little movement as possible: a line already visible leaves
// the top where it is.
void LinesView::showLine(int64_t line) {
  lastLinesOnly_ = false;
  // A find may reach a line before the index has counted that far. The count is raised first, or
  // setTop would clamp the line away.
  if (line > lineCount_) setLineCount(line);
  const int64_t top = topLine();
  if (line < top || line >= top + visibleLines()) setTop(line - visibleLines() / 2);
  viewport()->update();
}

// With a complete index the end is an ordinary numbered screen. Before that the last lines are
// read from the file's end, and their numbers are not known.
void LinesView::showEnd() {
  if (file_.indexComplete()) {
    // setTop goes first, and the flag is cleared after it even if the bar did not have to move.
    setTop(lastTop());
    lastLinesOnly_ = false;
  } else {
    lastLines_ = file_.lastLines(visibleLines());
    lastLinesOnly_ = true;
  }
  viewport()->update();
}

// The window hands this to rules_.scrolled after a scroll by the user.
bool LinesView::atEnd() const {
  return lastLinesOnly_ || top_ >= lastTop();
}

void LinesView::reread() {
  cached_.clear();
  askedFrom_ = 0;
  if (lastLinesOnly_) lastLines_ = file_.lastLines(visibleLines());
  viewport()->update();
}

void LinesView::setSought(const QString& text, bool matchCase) {
  sought_ = text;
  matchCase_ = matchCase;
  viewport()->update();
}

// Without a line, both the highlight and a sideways scroll still waiting are dropped.
void LinesView::setFoundLine(std::optional<int64_t> line) {
  found_ = line;
  // Scrolled to sideways once its text is at hand: when the screen of it is drawn.
  hitToShow_ = line;
  if (line) showLine(*line);
  viewport()->update();
}

// Moves the horizontal bar to the first hit in the found line. It runs from a timer that
// paintEvent sets, since it changes scroll ranges.
void LinesView::scrollToHitIn(int64_t line) {
  // While the line's text is not cached, hitToShow_ stays set and a later paint tries again.
  if (cached_.empty() || line < cachedFrom_ || line >= cachedFrom_ + int64_t(cached_.size()))
    return;
  // Cleared before the scrolling below, whose repaint would otherwise set off the same work once
  // more.
  hitToShow_.reset();
  if (sought_.isEmpty()) return;
  const std::string& bytes = cached_[size_t(line - cachedFrom_)].text;
  const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  const qsizetype at =
      text.indexOf(sought_, 0, matchCase_ ? Qt::CaseSensitive : Qt::CaseInsensitive);
  // No hit in a line whose text is complete can happen, as when the user went to the line by
  // number; then nothing is scrolled or told.
  if (at < 0) {
    // The hit lies in the part of the line not shown.
    if (cached_[size_t(line - cachedFrom_)].cut) emit hitPastShown(line);
    return;
  }
  const QFontMetrics metrics = fontMetrics();
  const int left = metrics.horizontalAdvance(text.left(at));
  const int right = left + metrics.horizontalAdvance(text.mid(at, sought_.size()));
  const int shown = viewport()->width() - gutterWidth();
  QScrollBar& sideways = *horizontalScrollBar();
  // A hit that is already wholly visible leaves the bar alone, so stepping through near hits does
  // not make the text jump.
  if (left >= sideways.value() && right <= sideways.value() + shown) return;
  // The hit a third of the way in, its line's width known before the line is painted.
  widest_ = std::max(widest_, metrics.horizontalAdvance(text) + metrics.horizontalAdvance(kGoesOn));
  // The range has to be widened before the value is set, since a scroll bar clamps a value past
  // its maximum.
  updateScrollRange();
  // With the hit at 3000 and 900 pixels shown, the bar goes to 2700 and the hit stands 300 pixels
  // in. A hit near the line's start gives 0.
  sideways.setValue(std::max(0, left - shown / 3));
}

// The flag is set under the lock, so that the reader cannot test it, miss the change and then wait
// for a wake-up that has gone by. The join waits for a read that is under way.
LinesView::~LinesView() {
  {
    const std::lock_guard lock(asked_);
    closing_ = true;
  }
  askedChanged_.notify_all();
  if (reader_.joinable()) reader_.join();
}

// Makes sure the lines for a screen from `top` are cached. True means they can be drawn now; false
// means the reader was asked, and a repaint follows when they come.
bool LinesView::fetch(int64_t top) {
  const int64_t screen = visibleLines();
  // Near the end fewer lines than a screen are enough: with 1000 lines, 40 visible and top 981,
  // only 20 are asked of the cache. Without the min, the last screen would be read again on each
  // paint.
  if (!cached_.empty() && top >= cachedFrom_ &&
      top + std::min<int64_t>(screen, lineCount_ - top + 1) <=
          cachedFrom_ + int64_t(cached_.size()))
    return true;
  // A screen behind and one ahead, so that scrolling by lines and pages reads seldom.
  const int64_t from = std::max<int64_t>(1, top - screen);
  if (file_.readsAnyLineAtOnce()) {
    cachedFrom_ = from;
    cached_ = file_.lines(cachedFrom_, int32_t(3 * screen));
    return true;
  }
  // Paints that come while the same range is being read do not ask for it again.
  if (askedFrom_ != from) {
    askedFrom_ = from;
    {
      const std::lock_guard lock(asked_);
      // There is one place for a request, so a newer one replaces another not yet begun. A fast
      // scroll through the file does not leave a queue of stale reads.
      wanted_ = {from, int32_t(3 * screen)};
    }
    askedChanged_.notify_all();
    // The reader is started at the first request and then kept. The request was stored before, and
    // the reader tests for it before it waits, so it is not missed.
    if (!reader_.joinable()) reader_ = std::thread(&LinesView::readAway, this);
  }
  return false;
}

// The reader's loop: takes one request, reads it without holding the lock and posts the lines to
// the GUI thread, until the destructor sets closing_.
void LinesView::readAway() {
  for (;;) {
    std::pair<int64_t, int32_t> wanted;
    {
      std::unique_lock lock(asked_);
      askedChanged_.wait(lock, [&] { return closing_ || wanted_; });
      if (closing_) return;
      // Emptied as it is taken, so that the next wait sleeps until fetch stores another range.
      wanted = *std::exchange(wanted_, std::nullopt);
    }
    std::vector<ViewLine> lines;
    QString failure;
    try {
      lines = file_.lines(wanted.first, wanted.second);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    // cached_, cachedFrom_ and askedFrom_ are touched on the GUI thread alone and need no lock;
    // the lines are moved there in a queued call.
    QMetaObject::invokeMethod(
        this,
        [this, from = wanted.first, lines = std::move(lines), failure]() mutable {
          // The user has scrolled on since: the lines of a range no longer wanted are thrown away.
          if (from != askedFrom_) return;
          cachedFrom_ = from;
          cached_ = std::move(lines);
          readFailure_ = failure;
          viewport()->update();
        },
        Qt::QueuedConnection);
  }
}

// Chooses the lines to show, then draws each from the bottom layer up: backgrounds, hits, gutter,
// text. It also learns how wide the lines are and leaves the bars to be adjusted after the paint.
void LinesView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const int height = lineHeight();
  const int gutter = gutterWidth();
  const int64_t top = topLine();
  QString failure = readFailure_;
  try {
    if (lastLinesOnly_) {
      // These lines have no known numbers, so the number, the mark, the selection and the found
      // line are left out for them below.
      shown_ = lastLines_;
      // A compressed file's end is known only once it is decompressed to it.
      if (shown_.empty() && !file_.readsAnyLineAtOnce())
        failure = "The end of a compressed file shows once the index reaches it…";
    } else if (fetch(top)) {
      const size_t from = size_t(std::max<int64_t>(0, top - cachedFrom_));
      // One line more than fit whole, to fill the strip left at the bottom: 605 pixels at 20 a
      // line show 30 lines and a quarter of the next.
      const size_t to = std::min(cached_.size(), from + size_t(visibleLines()) + 1);
      shown_.assign(cached_.begin() + std::min(from, to), cached_.begin() + to);
    } else {
      shown_.clear();
      failure = "Reading the lines from " + QLocale().toString(qlonglong(top)) +
                " on: a compressed file is read from its start…";
    }
  } catch (const std::exception& error) {
    // A failed read is told in the view in place of the lines; an exception must not leave a Qt
    // event handler.
    shown_.clear();
    failure = QString::fromUtf8(error.what());
  }
  painter.fillRect(0, 0, gutter - 4, viewport()->height(), palette().alternateBase());
  const int x = gutter - horizontalScrollBar()->value();
  const Qt::CaseSensitivity caseSensitivity = matchCase_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
  const QFontMetrics metrics = fontMetrics();
  for (size_t i = 0; i < shown_.size(); ++i) {
    const int y = int(i) * height;
    const int64_t number = top + int64_t(i);
    const QString text = QString::fromUtf8(shown_[i].text.data(), qsizetype(shown_[i].text.size()));
    if (!lastLinesOnly_ && found_ == number)
      painter.fillRect(gutter - 4, y, viewport()->width(), height, QColor(0xdd, 0xe8, 0xff));
    if (!lastLinesOnly_ && selection_ &&
        number >= std::min(selection_->first, selection_->second) &&
        number <= std::max(selection_->first, selection_->second))
      painter.fillRect(gutter - 4, y, viewport()->width(), height,
                       palette().highlight().color().lighter(160));
    if (!lastLinesOnly_ && file_.marked(number))
      painter.fillRect(0, y + 1, 4, height - 2, QColor(0x20, 0x80, 0x30));
    // Only the slice that shows is laid out, and only its hits highlighted.
    LineLayout layout(text, metrics);
    // The bar's value is in pixels of the text, so x and the places below are all the layout's
    // places shifted by it.
    const int scrolled = horizontalScrollBar()->value();
    // Laid out in order, each place measured on from the one before: the hits, then the end.
    const int shownRight = scrolled + viewport()->width();
    // The slice begins one character early, and ends two late below, so that characters cut by the
    // edges of the view are drawn too.
    const qsizetype first = std::max<qsizetype>(0, layout.indexAt(scrolled) - 1);
    const int firstX = layout.xOf(first);
    if (!sought_.isEmpty()) {
      // The search starts a hit's length before the slice, so a hit that begins left of the view
      // and reaches into it is still coloured: for five characters sought and a slice from 100, it
      // starts at 95. Each search goes on after the previous hit, so hits do not overlap.
      for (qsizetype at = text.indexOf(sought_, std::max<qsizetype>(0, first - sought_.size()),
                                       caseSensitivity);
           at >= 0; at = text.indexOf(sought_, at + sought_.size(), caseSensitivity)) {
        const int left = layout.xOf(at);
        // Hits come in rising order, so the first one past the right edge ends the work, however
        // long the line.
        if (left >= shownRight) break;
        const int right = layout.xOf(at + sought_.size());
        painter.fillRect(gutter - scrolled + left, y, right - left, height,
                         QColor(0xff, 0xe0, 0x60));
      }
    }
    const qsizetype last = std::min<qsizetype>(text.size(), layout.indexAt(shownRight) + 2);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // The gutter is drawn inside its own clip and the text in another, so that text scrolled
    // sideways does not run over the numbers.
    painter.setClipRect(0, 0, gutter - 4, viewport()->height());
    // A line cut at the bytes shown is marked beside its number too, where it is seen at once.
    if (shown_[i].cut) {
      painter.setPen(QColor(0xc0, 0x60, 0x00));
      painter.drawText(QRect(0, y, gutter - 6, height), Qt::AlignRight | Qt::AlignVCenter,
                       QStringLiteral("\u00BB"));
    }
    if (!lastLinesOnly_)
      painter.drawText(QRect(0, y, gutter - 8 - metrics.horizontalAdvance(QChar(0xBB)), height),
                       Qt::AlignRight | Qt::AlignVCenter, QString::number(number));
    painter.setClipRect(gutter - 4, 0, viewport()->width(), viewport()->height());
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(x + firstX, y + metrics.ascent(), text.mid(first, last - first));
    // When the slice reaches the end of the line its right edge is measured exactly, as the note
    // of a cut line is drawn there. Otherwise the width known so far will do.
    const int width = last >= text.size() ? layout.xOf(text.size()) : layout.width();
    // It grows and does not shrink here, so the horizontal range holds steady when a wide line
    // scrolls out of sight.
    widest_ = std::max(widest_, width + metrics.horizontalAdvance(kGoesOn));
    if (shown_[i].cut && last >= text.size()) {
      painter.setPen(palette().color(QPalette::PlaceholderText));
      painter.drawText(x + width, y + metrics.ascent(), kGoesOn);
    }
    // Otherwise the next line's number background and mark would be clipped to the text's area.
    painter.setClipping(false);
  }
  if (!failure.isEmpty()) painter.drawText(gutter, metrics.ascent(), failure);
  // Scrolling is put off until the paint is over. The request is tested again then, since another
  // paint's timer may already have served it.
  if (hitToShow_)
    QTimer::singleShot(0, this, [this] {
      if (hitToShow_) scrollToHitIn(*hitToShow_);
    });
  // After updateScrollRange the maximum equals this width, so the condition turns false and the
  // paints come to rest.
  if (horizontalScrollBar()->maximum() < widest_ - viewport()->width() + gutter)
    QTimer::singleShot(0, this, [this] { updateScrollRange(); });
}

// The height decides how many lines fit and so the last top; the width decides the horizontal
// range.
void LinesView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollRange();
}

// Keys not handled here go to the base class, which moves the bars.
void LinesView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    setTop(1);
    // setTop triggers no action on the bar, so the signal its actions would give is sent by hand,
    // here and after showEnd.
    emit scrolledByUser();
    return;
  }
  if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    showEnd();
    emit scrolledByUser();
    return;
  }
  // Home and End of a line: its start, and as far right as the lines shown go.
  if (event->matches(QKeySequence::MoveToStartOfLine)) return horizontalScrollBar()->setValue(0);
  if (event->matches(QKeySequence::MoveToEndOfLine))
    return horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
  QAbstractScrollArea::keyPressEvent(event);
}

// Answers from the cached screens only and reads nothing: a line outside them, or not yet read,
// gives nothing.
std::optional<std::string> LinesView::textOf(int64_t line) const {
  if (cached_.empty() || line < cachedFrom_ || line >= cachedFrom_ + int64_t(cached_.size()))
    return std::nullopt;
  return cached_[size_t(line - cachedFrom_)].text;
}

int64_t LinesView::lineAt(const QPoint& point) const {
  return std::clamp<int64_t>(topLine() + point.y() / lineHeight(), 1,
                             std::max<int64_t>(lineCount_, 1));
}

// The first number is where the selection began and the second where it was dragged to, so the
// second may be the smaller. Readers have to order them, as paintEvent does.
void LinesView::setSelection(std::optional<std::pair<int64_t, int64_t>> lines) {
  selection_ = lines;
  viewport()->update();
}

void LinesView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const int64_t line = lineAt(event->pos());
  // A click in the gutter marks the line.
  if (event->pos().x() < gutterWidth()) return emit markAsked(line);
  // Set after the gutter test, so a drag that begins on the numbers marks a line and selects
  // nothing.
  selecting_ = true;
  setSelection(std::pair{line, line});
}

void LinesView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !selection_) return;
  const int64_t line = lineAt(event->pos());
  // Pointer moves within one line cause no repaint.
  if (line != selection_->second) setSelection(std::pair{selection_->first, line});
}

void LinesView::mouseReleaseEvent(QMouseEvent* event) {
  if (!selecting_) return QAbstractScrollArea::mouseReleaseEvent(event);
  selecting_ = false;
  emit selectedByUser();
}

// Qt sends the second press of a double click here and not to mousePressEvent, so selecting_ stays
// false and dragging on does not extend the selection.
void LinesView::mouseDoubleClickEvent(QMouseEvent* event) {
  const int64_t line = lineAt(event->pos());
  setSelection(std::pair{line, line});
  emit selectedByUser();
}

void LinesView::contextMenuEvent(QContextMenuEvent* event) {
  // The line is fixed before the menu opens and kept by value in its actions, since the view may
  // scroll or grow while exec() runs its own event loop.
  const int64_t line = lineAt(event->pos());
  QMenu menu(this);
  connect(menu.addAction("Copy"), &QAction::triggered, this, [this] { emit copyAsked(); });
  connect(menu.addAction(file_.marked(line) ? "Unmark the line" : "Mark the line"),
          &QAction::triggered, this, [this, line] { emit markAsked(line); });
  connect(menu.addAction("List marked lines"), &QAction::triggered, this,
          [this] { emit listMarksAsked(); });
  connect(menu.addAction("Show the whole line"), &QAction::triggered, this,
          [this, line] { emit wholeLineAsked(line); });
  menu.addSeparator();
  connect(menu.addAction("Lines of this key"), &QAction::triggered, this,
          [this, line] { emit linesOfKeyAsked(line); });
  connect(menu.addAction("Go to date…"), &QAction::triggered, this,
          [this, line] { emit goToDateAsked(line); });
  menu.exec(event->globalPos());
}

// Keeps references to the file and to the lines view, whose count and top line it reads when it
// paints.
LinesStrip::LinesStrip(ViewedFile& file, LinesView& lines, QWidget* parent)
    : QWidget(parent), file_(file), lines_(lines) {
  setObjectName("strip");
}

QSize LinesStrip::sizeHint() const {
  return {Scaled(12), 100};
}

// The lines a pixel row stands for, as a first and an end not included. With 1000 lines on 100
// pixels, row 10 gives 101 to 111. With 10 lines on 100 pixels, row 5 gives 1 to 2: a row stands
// for at least one line.
std::pair<int64_t, int64_t> LinesStrip::linesAt(int y) const {
  const int64_t count = std::max<int64_t>(lines_.lineCount(), 1);
  const auto lineOf = [&](int at) {
    return int64_t(static_cast<__int128>(std::clamp(at, 0, height())) * count /
                   std::max(height(), 1)) +
           1;
  };
  return {lineOf(y), std::max(lineOf(y + 1), lineOf(y) + 1)};
}

// Draws the whole file squeezed into the strip's height: date rules first, then listed lines in
// the left half and marks in the right, then the frame of the visible screen. The rows drawn are
// noted as it goes.
void LinesStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  listedAt_.clear();
  markedAt_.clear();
  datesAt_.clear();
  // Where a record date begins: a rule across the strip, under the rest.
  const int64_t lineCount = std::max<int64_t>(lines_.lineCount(), 1);
  // Kept after the paint, since the tooltip looks dates up in this copy.
  dates_ = file_.dateStarts();
  for (const auto& [line, date] : dates_) {
    // The file's first line needs no rule, and starts beyond the lines counted so far have no
    // place on the strip yet.
    if (line <= 1 || line > lineCount) continue;
    const int y = int(static_cast<__int128>(line - 1) * height() / lineCount);
    // Dates that fall on the same pixel row are drawn once. Comparing with the last one suffices
    // only while the starts come in rising line order, which the tooltip's search needs as well.
    if (!datesAt_.empty() && datesAt_.back() == y) continue;
    datesAt_.push_back(y);
    painter.fillRect(0, y, width(), 1, palette().color(QPalette::Mid));
  }
  // A pixel a row of the strip: a listed line or a mark found among its lines by a search, never
  // by going through them all.
  const int64_t rows = file_.filteredCount();
  for (int y = 0; y < height(); ++y) {
    const auto [first, end] = linesAt(y);
    int64_t low = 0, high = rows;
    // Finds the first listed row whose number is not below `first`; the filtered numbers must
    // rise. With 5, 90 and 140 listed and a pixel for 101 to 111, it ends at 140, which is past
    // the end, so nothing is drawn.
    while (low < high) {
      const int64_t middle = low + (high - low) / 2;
      if (file_.filteredNumber(middle) < first) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < rows && file_.filteredNumber(low) < end) {
      listedAt_.push_back(y);
      painter.fillRect(0, y, width() / 2, 1, QColor(0xe0, 0x90, 0x00));
    }
    // Asked from the line before, and checked against both ends of the range, so a mark further on
    // does not colour this row.
    const std::optional<int64_t> mark = file_.nextMark(first - 1, true);
    if (mark && *mark >= first && *mark < end) {
      markedAt_.push_back(y);
      painter.fillRect(width() / 2, y, width() - width() / 2, 1, QColor(0x20, 0x80, 0x30));
    }
  }
  // The screen among them.
  const int top = int(static_cast<__int128>(lines_.topLine() - 1) * height() / lineCount);
  // At least two pixels high, or the frame would vanish in a long file: 40 lines of 1,000,000 on
  // 600 pixels come to 0.
  const int shown = std::max(2, int(int64_t(lines_.visibleLines()) * height() / lineCount));
  painter.setPen(palette().color(QPalette::Highlight));
  painter.drawRect(0, top, width() - 1, shown);
}

bool LinesStrip::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  // The record date of the lines under the pointer, as the strip knows the dates' starts.
  const int64_t line = linesAt(static_cast<QHelpEvent*>(event)->pos().y()).first;
  const auto after = std::upper_bound(
      dates_.begin(), dates_.end(), line,
      [](int64_t n, const std::pair<int64_t, std::string>& start) { return n < start.first; });
  if (after == dates_.begin()) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                     "Line " + Figure(line) + ": " + Q(std::prev(after)->second), this);
  return true;
}

void LinesStrip::mousePressEvent(QMouseEvent* event) {
  emit lineAsked(linesAt(int(event->position().y())).first);
}

FilteredModel::FilteredModel(ViewedFile& file, QObject* parent)
    : QAbstractListModel(parent), file_(file) {}

// Tells the rows announced to the list view, not the file's current count, which the listing
// thread raises meanwhile. The two are brought together in refresh alone.
int FilteredModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

// The text is read from the file when the view asks for it, so the model holds no lines. A row
// that cannot be read shows the error as its text.
QVariant FilteredModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_) return {};
  try {
    const FilteredRow row = file_.filteredRow(index.row());
    return Figure(row.number) + "  " + QString::fromUtf8(row.line.text) +
           (row.line.cut ? kGoesOn : QString());
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
}

// Brings the announced rows up to the file's count on the GUI thread. `anew` is for rows whose
// contents changed; otherwise just the difference is announced, and the list keeps its scroll
// place and selection.
void FilteredModel::refresh(bool anew) {
  // A list view's rows are ints: past them, the rows are listed as far as they reach.
  const int now = int(std::min<int64_t>(file_.filteredCount(), INT_MAX));
  if (anew) {
    beginResetModel();
    rows_ = now;
    endResetModel();
  } else if (now > rows_) {
    // Qt's range is inclusive: going from 100 rows to 130 announces 100 to 129. rows_ has to
    // change between the begin and end calls.
    beginInsertRows({}, rows_, now - 1);
    rows_ = now;
    endInsertRows();
  } else if (now < rows_) {
    // The line a list ended in, to be found again whole.
    beginRemoveRows({}, now, rows_ - 1);
    rows_ = now;
    endRemoveRows();
  }
}

int64_t FilteredModel::numberAt(int row) const {
  return file_.filteredRow(row).number;
}

// rules_ is built from file_, so file_ must be declared before it in the class. The window owns
// the file, while the view, the strip and the model refer to it.
ViewWindow::ViewWindow(std::unique_ptr<ViewedFile> file, QWidget* parent)
    : QMainWindow(parent), file_(std::move(file)), rules_(file_->rules()) {
  setObjectName("view");
  // Closing the window deletes it, so it has to be made with new and not be used after close().
  setAttribute(Qt::WA_DeleteOnClose);
  const QFileInfo named(Q(file_->name()));
  setWindowTitle(named.fileName() + " - " + QDir::toNativeSeparators(named.absolutePath()) +
                 " - View");
  auto* panes = new QSplitter(Qt::Vertical, this);
  auto* linesPane = new QWidget(panes);
  view_ = new LinesView(*file_, linesPane);
  strip_ = new LinesStrip(*file_, *view_, linesPane);
  auto* linesRow = new QHBoxLayout(linesPane);
  linesRow->setContentsMargins(0, 0, 0, 0);
  linesRow->setSpacing(0);
  linesRow->addWidget(view_, 1);
  linesRow->addWidget(strip_);
  connect(strip_, &LinesStrip::lineAsked, this, [this](int64_t line) { goToLine(line); });
  // The strip's frame follows the view's top line, so it is redrawn as the bar moves.
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, strip_,
          qOverload<>(&QWidget::update));
  filteredModel_ = new FilteredModel(*file_, this);
  filteredList_ = new QListView(panes);
  filteredList_->setObjectName("filteredList");
  filteredList_->setModel(filteredModel_);
  filteredList_->setFont(view_->font());
  // Lets the list take one row's height for the rest, instead of asking the model for the text of
  // each row to lay it out.
  filteredList_->setUniformItemSizes(true);
  filteredList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  filteredList_->hide();
  panes->addWidget(linesPane);
  panes->addWidget(filteredList_);
  panes->setStretchFactor(0, 3);
  panes->setStretchFactor(1, 1);
  setCentralWidget(panes);
  connect(filteredList_, &QListView::activated, this,
          [this](const QModelIndex& index) { goToLine(filteredModel_->numberAt(index.row())); });
  connect(filteredList_, &QListView::clicked, this,
          [this](const QModelIndex& index) { goToLine(filteredModel_->numberAt(index.row())); });
  listedRows_ = new QTimer(this);
  // Runs only while a listing does, from startLister until listed or stopListing. The listing
  // thread does not report its rows itself; they are picked up here.
  connect(listedRows_, &QTimer::timeout, this, [this] {
    filteredModel_->refresh(false);
    strip_->update();
    rules_.listedSoFar(file_->filteredCount(), bytesListed_, file_->size());
    showStatus();
  });
  status_ = new QLabel(this);
  status_->setObjectName("viewStatus");
  statusBar()->addWidget(status_, 1);

  findBar_ = addToolBar("Find");
  findBar_->setObjectName("findBar");
  findBar_->setMovable(false);
  findText_ = new QLineEdit(findBar_);
  findText_->setObjectName("findText");
  findText_->setPlaceholderText("Find");
  findText_->setClearButtonEnabled(true);
  findBar_->addWidget(findText_);
  matchCase_ = new QCheckBox("Match case", findBar_);
  findBar_->addWidget(matchCase_);
  regex_ = new QCheckBox("Regular expression", findBar_);
  regex_->setObjectName("regex");
  findBar_->addWidget(regex_);
  connect(findBar_->addAction("Next"), &QAction::triggered, this, [this] { findNext(true); });
  connect(findBar_->addAction("Previous"), &QAction::triggered, this, [this] { findNext(false); });
  connect(findBar_->addAction("List all"), &QAction::triggered, this, [this] {
    if (findText_->text().isEmpty()) return showFindBar();
    listAll(findText_->text(), regex_->isChecked(), matchCase_->isChecked());
  });
  connect(findBar_->addAction("Stop"), &QAction::triggered, this, [this] {
    stopFind();
    stopListing();
  });
  connect(findText_, &QLineEdit::returnPressed, this, [this] { findNext(true); });
  findBar_->hide();

  const auto shortcut = [this](const QKeySequence& keys, auto call) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, call);
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_G), [this] { askGoToLine(); });
  shortcut(QKeySequence::Find, [this] { showFindBar(); });
  shortcut(QKeySequence(Qt::Key_F3), [this] { findNext(true); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { findNext(false); });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] {
    if (findText_->text().isEmpty() || !findBar_->isVisible()) return showFindBar();
    listAll(findText_->text(), regex_->isChecked(), matchCase_->isChecked());
  });
  // Each press undoes one thing: a running find first, then a running listing, and with neither
  // the find bar goes and the keys return to the lines.
  shortcut(QKeySequence(Qt::Key_Escape), [this] {
    if (rules_.finding()) return stopFind();
    if (rules_.listing()) return stopListing();
    findBar_->hide();
    view_->setFocus();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), [this] { listLinesOfKey(currentLine()); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_D), [this] { askGoToDate(currentLine()); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_M), [this] { toggleMark(currentLine()); });
  shortcut(QKeySequence(Qt::Key_F2), [this] { goToMark(true); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F2), [this] { goToMark(false); });
  shortcut(QKeySequence::Copy, [this] { copyLines(QClipboard::Clipboard); });
  shortcut(QKeySequence::SelectAll, [this] {
    view_->setSelection(std::pair<int64_t, int64_t>{1, std::max<int64_t>(view_->lineCount(), 1)});
  });
  connect(view_, &LinesView::markAsked, this, &ViewWindow::toggleMark);
  connect(view_, &LinesView::wholeLineAsked, this, &ViewWindow::showWholeLine);
  connect(view_, &LinesView::hitPastShown, this, &ViewWindow::tellHitPastShown);
  connect(view_, &LinesView::copyAsked, this, [this] { copyLines(QClipboard::Clipboard); });
  connect(view_, &LinesView::listMarksAsked, this, &ViewWindow::listMarks);
  // On X11 a selection made with the mouse can be pasted with the middle button; other platforms
  // have no such clipboard.
  connect(view_, &LinesView::selectedByUser, this, [this] {
    if (QGuiApplication::clipboard()->supportsSelection()) copyLines(QClipboard::Selection);
  });
  connect(view_, &LinesView::linesOfKeyAsked, this, &ViewWindow::listLinesOfKey);
  connect(view_, &LinesView::goToDateAsked, this, &ViewWindow::askGoToDate);
  // rules_ learn whether the user left the end or came back to it; indexed() later asks them
  // whether the view follows the file.
  connect(view_, &LinesView::scrolledByUser, this, [this] {
    rules_.scrolled(view_->atEnd());
    showStatus();
  });

  // The first screen before any index: the lines read from the start, or those a kept index
  // counts.
  const int64_t kept = file_->linesIndexed();
  view_->setLineCount(kept > 0 ? kept : int64_t(file_->lines(1, 200).size()));
  // The system tells of every write to the file at once (inotify); a check every second stands in
  // where it cannot (a file on a network share).
  changes_ = new QFileSystemWatcher({Q(file_->name())}, this);
  connect(changes_, &QFileSystemWatcher::fileChanged, this, [this] {
    // Remembered as well as acted on, because the check may be refused while an index runs;
    // indexed() looks at it when that run ends.
    changed_ = true;
    checkGrowth();
  });
  growth_ = new QTimer(this);
  connect(growth_, &QTimer::timeout, this, &ViewWindow::checkGrowth);
  growth_->start(kGrowthCheckMs);
  resize(Scaled(900), Scaled(600));
  // Comes last, since the thread it starts uses strip_ and its results go to the widgets and to
  // rules_.
  startIndexing();
}

// The window's own threads are joined first: they use file_ and post to the window and the strip.
// Deleting the view takes it from its parent, so it is not deleted again with the children.
ViewWindow::~ViewWindow() {
  join();
  // The line view reads the file on a thread of its own: it goes, joining that thread, before the
  // file does, not with the window's other children after the members.
  delete view_;
}

// The three flags go up before the first wait, so the threads wind down side by side. It may be
// called again, as it is by closeEvent and then the destructor, since a joined thread is not
// joinable.
void ViewWindow::join() {
  stopIndexing_ = true;
  stopFinding_ = true;
  stopListing_ = true;
  if (indexer_.joinable()) indexer_.join();
  if (finder_.joinable()) finder_.join();
  if (lister_.joinable()) lister_.join();
}

void ViewWindow::closeEvent(QCloseEvent* event) {
  join();
  // Kept only after the threads have ended, so the index is not being extended while it is stored.
  keepIndex();
  QMainWindow::closeEvent(event);
}

void ViewWindow::keepIndex() {
  try {
    file_->keep();
  } catch (const std::exception&) {
    // An index not kept is made again by the next view: nothing the user must know now.
  }
}

QString ViewWindow::status() const {
  return status_->text();
}

// Starts a run of the index, which on a complete index goes on to find the date starts on the same
// thread. One run at a time: rules_.indexing() turns a second call away.
void ViewWindow::startIndexing() {
  if (rules_.indexing()) return;
  // The run before may have reported its end and still be finding dates. It is waited for, since
  // assigning to a std::thread that is still joinable ends the program.
  if (indexer_.joinable()) indexer_.join();
  stopIndexing_ = false;
  rules_.indexingBegun(file_->size());
  indexer_ = std::thread([this] {
    QString failure;
    try {
      // The callback runs on the index thread, so the progress is posted and not applied here.
      file_->index(stopIndexing_, [this](int64_t lines, int64_t bytes) {
        QMetaObject::invokeMethod(
            this, [this, lines, bytes] { indexed(lines, bytes, false, {}); }, Qt::QueuedConnection);
      });
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    // The end is told before the dates are looked for, so the window does not wait for them. An
    // empty failure means that nothing went wrong.
    QMetaObject::invokeMethod(
        this,
        [this, failure] { indexed(file_->linesIndexed(), file_->bytesIndexed(), true, failure); },
        Qt::QueuedConnection);
    // Dates are looked for only in a complete index; a stopped or failed run ends here.
    if (!failure.isEmpty() || !file_->indexComplete()) return;
    try {
      file_->findDateStarts(stopIndexing_);
    } catch (const std::exception&) {
      // The strip shows no dates: nothing the view's lines need.
      return;
    }
    // A widget may not be touched from this thread, so even the repaint is asked for by a queued
    // call.
    QMetaObject::invokeMethod(strip_, qOverload<>(&QWidget::update), Qt::QueuedConnection);
  });
}

void ViewWindow::indexed(int64_t lines, int64_t bytes, bool done, const QString& failure) {
  // During a run the count only rises, as the view may already know more lines: with 10,000 from a
  // kept index, a report of 3,000 changes nothing. The final count is taken as it is, even if it
  // is lower.
  if (done || lines > view_->lineCount()) view_->setLineCount(lines);
  strip_->update();
  if (!done) {
    rules_.indexedSoFar(lines, bytes);
  } else {
    rules_.indexEnded(lines, file_->indexComplete(), S(failure));
    if (failure.isEmpty() && file_->indexComplete()) {
      // The cached lines may have been read before this run took in what was added to the file, so
      // they are read again.
      view_->reread();
      keepIndex();
    }
  }
  // A view that follows is moved to the end at each report, while the list is extended only when
  // the run is over.
  if (rules_.following()) view_->showEnd();
  if (done && rules_.following()) listOn();
  showStatus();
  // A write told while the index was at work is taken now.
  if (done && changed_) QTimer::singleShot(0, this, &ViewWindow::checkGrowth);
}

// Called by the watcher, by the timer and after a run. When rules_ refuse, changed_ stays set, so
// a write told during a run is not lost.
void ViewWindow::checkGrowth() {
  if (!rules_.indexesOn(changed_, file_->size())) return;
  // Cleared before the run starts, so that a write told from now on counts as a new one.
  changed_ = false;
  startIndexing();
}

void ViewWindow::showStatus() {
  status_->setText(Q(rules_.status()));
}

void ViewWindow::askGoToLine() {
  const int64_t last = std::max<int64_t>(view_->lineCount(), 1);
  bool ok = false;
  const QString given = QInputDialog::getText(
      this, "Go to line",
      "Line, 1 to " + Figure(last) + (file_->indexComplete() ? "" : " so far") + ":",
      QLineEdit::Normal, QString(), &ok);
  if (!ok) return;
  const std::optional<int64_t> line = rules_.lineGiven(S(given));
  // An answer that gives no line moves nothing; the status is shown again in case rules_ have
  // something to say of it.
  if (!line) return showStatus();
  goToLine(*line);
}

// The way by which the strip, the list, the marks and the Go to line question move the view. The
// line is clamped to the lines counted so far, which is fewer than the file has while the index
// runs.
void ViewWindow::goToLine(int64_t line) {
  const int64_t last = std::max<int64_t>(view_->lineCount(), 1);
  rules_.wentTo();
  // The line gone to is marked, where a find goes on from.
  view_->setFoundLine(std::clamp<int64_t>(line, 1, last));
  view_->setFocus();
  showStatus();
}

void ViewWindow::showFindBar() {
  findBar_->show();
  findText_->setFocus();
  findText_->selectAll();
}

void ViewWindow::findNext(bool forwards) {
  if (findText_->text().isEmpty()) return showFindBar();
  find(findText_->text(), matchCase_->isChecked(), forwards);
}

// Starts a search on the finder thread from a line worked out here on the GUI thread. A search
// still running is ended first.
void ViewWindow::find(const QString& text, bool matchCase, bool forwards) {
  stopFind();
  view_->setSought(text, matchCase);
  const int64_t from = rules_.findStart(place(), forwards);
  // Lowered only after stopFind has joined the old thread, which would otherwise miss its stop.
  stopFinding_ = false;
  // The number goes along with the result. A stopped search may already have posted its end, and
  // findEnded uses the number to tell it from the present one.
  const int run = rules_.findBegun(S(text));
  showStatus();
  // What the thread needs is copied in, the wrap's start too, so rules_ and the widgets are not
  // read off the GUI thread.
  finder_ = std::thread([this, sought = S(text), matchCase, from, forwards, run,
                         wrapsTo = rules_.findWrapsTo(from, forwards)] {
    QString failure;
    std::optional<int64_t> line;
    bool wrapped = false;
    const auto tell = [this](int64_t looked) {
      QMetaObject::invokeMethod(
          this,
          [this, looked] {
            rules_.findLooked(looked);
            showStatus();
          },
          Qt::QueuedConnection);
    };
    try {
      line = file_->find(sought, matchCase, from, forwards, stopFinding_, tell);
      // A second pass from the other end when the first finds nothing, unless the search was
      // stopped. `wrapped` is set only if the hit came from that pass.
      if (!line && wrapsTo && !stopFinding_) {
        line = file_->find(sought, matchCase, *wrapsTo, forwards, stopFinding_, tell);
        wrapped = line.has_value();
      }
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(
        this,
        [this, line, failure, run, wrapped, forwards] {
          if (!rules_.findEnded(run, line, S(failure), wrapped, forwards)) return;
          if (line) view_->setFoundLine(line);
          showStatus();
        },
        Qt::QueuedConnection);
  });
}

// Waits for the finder to end, be it a text search or one for a date. A thread that has finished
// by itself is still joinable and is joined here too.
void ViewWindow::stopFind() {
  if (!finder_.joinable()) return;
  stopFinding_ = true;
  finder_.join();
  if (rules_.findStopped()) showStatus();
}

void ViewWindow::toggleMark(int64_t line) {
  const bool marked = file_->toggleMark(line);
  // The mark shows in three places, the strip, the line's gutter and the status, and each is
  // refreshed.
  strip_->update();
  rules_.markToggled(line, marked);
  view_->viewport()->update();
  showStatus();
}

// Reads the line again with the much larger limit kWholeLineBytes and shows it in a pane that does
// not block the window. The pane deletes itself when closed.
void ViewWindow::showWholeLine(int64_t line) {
  ViewLine whole;
  try {
    whole = file_->wholeLine(line, kWholeLineBytes);
  } catch (const std::exception& error) {
    rules_.failed("read line " + std::to_string(line), error.what());
    return showStatus();
  }
  auto* pane = new QDialog(this);
  pane->setObjectName("wholeLine");
  pane->setAttribute(Qt::WA_DeleteOnClose);
  // The title names the limit only if the line was cut even so; shifting by 20 turns bytes into
  // MiB, so 4,194,304 would read 4.
  pane->setWindowTitle(
      "Line " + Figure(line) +
      (whole.cut ? " (its first " + Figure(int64_t(kWholeLineBytes >> 20)) + " MiB)" : QString()));
  auto* text = new QPlainTextEdit(QString::fromUtf8(whole.text), pane);
  text->setReadOnly(true);
  text->setFont(view_->font());
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  auto* layout = new QVBoxLayout(pane);
  layout->addWidget(text);
  pane->resize(Scaled(800), Scaled(400));
  pane->show();
}

// Answers the view when the hit is not in the part of the line it holds: the line is read again up
// to kWholeLineBytes to tell where the hit lies.
void ViewWindow::tellHitPastShown(int64_t line) {
  std::optional<int64_t> character;
  try {
    const ViewLine whole = file_->wholeLine(line, kWholeLineBytes);
    const qsizetype at =
        QString::fromUtf8(whole.text)
            .indexOf(view_->sought(), 0,
                     view_->soughtMatchesCase() ? Qt::CaseSensitive : Qt::CaseInsensitive);
    // Counted from 1 for the reader: a hit at index 4999 is character 5000. It stays unset if the
    // hit lies beyond this limit too.
    if (at >= 0) character = int64_t(at) + 1;
  } catch (const std::exception&) {
    // Where it lies is not told; that it lies past what shows still is.
  }
  rules_.hitPastShown(line, character);
  showStatus();
}

void ViewWindow::goToMark(bool forwards) {
  const std::optional<int64_t> mark = file_->nextMark(currentLine(), forwards);
  if (mark) goToLine(*mark);
  // Told after goToLine, which sets a status of its own, so that the mark's message is the one
  // that stays. It is told without a mark as well.
  rules_.wentToMark(mark);
  showStatus();
}

void ViewWindow::listMarks() {
  // The listing thread fills the same filtered rows, so it has to have ended before the marks are
  // put there.
  stopListing();
  std::string failure;
  try {
    file_->listMarks();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  rules_.marksListed(file_->filteredCount(), failure);
  // The rows are quite other ones than before, so the model is reset and not merely extended.
  filteredModel_->refresh(true);
  filteredList_->show();
  strip_->update();
  showStatus();
}

void ViewWindow::copyLines(QClipboard::Mode mode) {
  try {
    const ViewedFile::Copied copied = file_->copiedText(view_->selection(), currentLine());
    QGuiApplication::clipboard()->setText(QString::fromUtf8(copied.text), mode);
    // Copies made by selecting with the mouse are not told, or each selection would replace the
    // status.
    if (mode == QClipboard::Clipboard) rules_.copied(copied.lines, copied.cut);
  } catch (const std::exception& error) {
    rules_.failed("copy", error.what());
  }
  showStatus();
}

int64_t ViewWindow::currentLine() const {
  return rules_.currentLine(place());
}

// A snapshot of where the view stands, from which rules_ choose the current line and the start of
// a find.
ViewPlace ViewWindow::place() const {
  return {view_->topLine(), view_->visibleLines(), view_->foundLine()};
}

void ViewWindow::listLinesOfKey(int64_t line) {
  const std::optional<std::string> text = view_->textOf(line);
  // The key is taken from the line's text, so nothing is listed while the view has not read that
  // line.
  if (!text) return;
  // Sought as plain text and with its case, in the key field alone, so the same characters
  // elsewhere in a line do not list it.
  listAll(Q(file_->keyOf(*text)), false, true, FilterField::kKey);
}

void ViewWindow::askGoToDate(int64_t line) {
  const std::optional<std::string> text = view_->textOf(line);
  bool ok = false;
  // The box starts with the date of the given line when its text is at hand, and empty otherwise.
  const QString date = QInputDialog::getText(
      this, "Go to date", "The first line of the record date:", QLineEdit::Normal,
      text ? Q(file_->dateOf(*text)) : QString(), &ok);
  if (ok && !date.isEmpty()) goToDate(date);
}

// Shares the finder thread, its stop flag and the run numbers with find, so starting either ends
// the other, and Stop and Escape serve both.
void ViewWindow::goToDate(const QString& date) {
  stopFind();
  stopFinding_ = false;
  const int run = rules_.dateFindBegun(S(date));
  showStatus();
  finder_ = std::thread([this, date, run] {
    QString failure;
    std::optional<int64_t> line;
    try {
      line = file_->firstLineOfDate(S(date), stopFinding_);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(
        this,
        [this, line, failure, run] {
          if (!rules_.dateFindEnded(run, line, S(failure))) return;
          if (line) view_->setFoundLine(*line), view_->setFocus();
          showStatus();
        },
        Qt::QueuedConnection);
  });
}

// Starts a new list in place of the old one; rows appear while the search still runs.
void ViewWindow::listAll(const QString& text, bool regex, bool matchCase, FilterField field) {
  // The order matters: the old thread must end before its rows are cleared, and the model must
  // drop those rows before the view asks for one of them.
  stopListing();
  file_->clearFiltered();
  filteredModel_->refresh(true);
  filteredList_->show();
  rules_.listingBegun(S(text), true);
  startLister([this, sought = S(text), regex, matchCase, field] {
    file_->filter(sought, regex, matchCase, field, stopListing_,
                  [this](int64_t bytes) { bytesListed_ = bytes; });
  });
}

// Extends the list over what was added to the file, if rules_ say it follows and no listing is
// running.
void ViewWindow::listOn() {
  if (!rules_.listFollows() || rules_.listing()) return;
  // The line the list ended in is found again whole: the rows are told anew.
  rules_.listingResumed();
  startLister(
      [this] { file_->filterOn(stopListing_, [this](int64_t bytes) { bytesListed_ = bytes; }); });
  filteredModel_->refresh(true);
}

// Runs `work` on the lister thread, where an exception becomes the text passed to listed(). The
// work may use the file, the stop flag and bytesListed_, but no widget.
void ViewWindow::startLister(std::function<void()> work) {
  if (lister_.joinable()) lister_.join();
  // Lowered after the join, for the same reason as in find: the thread before must have seen it
  // raised.
  stopListing_ = false;
  bytesListed_ = 0;
  showStatus();
  lister_ = std::thread([this, work = std::move(work)] {
    QString failure;
    try {
      work();
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(
        this, [this, failure] { listed(failure); }, Qt::QueuedConnection);
  });
  // The rows are told as they come.
  listedRows_->start(100);
}

// Once the thread is joined no more rows come, so the count passed to rules_ is final. The last
// refresh shows the rows added since the timer's last tick.
void ViewWindow::stopListing() {
  if (!lister_.joinable()) return;
  stopListing_ = true;
  lister_.join();
  if (!rules_.listingStopped(file_->filteredCount())) return;
  listedRows_->stop();
  filteredModel_->refresh(false);
  showStatus();
}

// Runs on the GUI thread when a listing ends by itself. If stopListing came first, the end is
// already dealt with, and listingEnded can turn this late call away.
void ViewWindow::listed(const QString& failure) {
  if (!rules_.listingEnded(file_->filteredCount(), S(failure))) return;
  listedRows_->stop();
  filteredModel_->refresh(false);
  strip_->update();
  showStatus();
}

}  // namespace logsifter::toolkit::qt
