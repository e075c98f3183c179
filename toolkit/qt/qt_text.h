#pragma once

#include <QApplication>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <string>

// Texts and sizes between the toolkit's terms and Qt's.
namespace logsifter::toolkit::qt {

inline QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
inline std::string S(const QString& text) {
  return text.toUtf8().toStdString();
}

// The stored layout is drawn at 96 pixels per inch.
inline int Scaled(int pixels) {
  const qreal scale =
      qApp->primaryScreen() ? qApp->primaryScreen()->logicalDotsPerInch() / 96.0 : 1;
  return qRound(pixels * scale);
}

// The width that shows `text` whole in `widget`'s font, and never less than the stored width.
inline int WidthShowing(const QWidget* widget, const QString& text, int storedWidth,
                        int padding = 0) {
  return std::max(Scaled(storedWidth), widget->fontMetrics().horizontalAdvance(text) + padding);
}

}  // namespace logsifter::toolkit::qt
