#include "toolkit/qt/adapters.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include "toolkit/qt/view_window.h"

namespace logsifter::toolkit::qt {

namespace {

// A box wraps its text between words only: a long file name may wrap after its folder separators,
// underscores and commas too, so that the box shows it whole.
QString WrappableNames(QString text) {
  static const QRegularExpression kLongWord("\\S{40,}");
  QRegularExpressionMatchIterator words = kLongWord.globalMatch(text);
  QString wrapped;
  qsizetype from = 0;
  while (words.hasNext()) {
    const QRegularExpressionMatch word = words.next();
    wrapped += text.mid(from, word.capturedStart() - from);
    for (const QChar c : word.captured()) {
      wrapped += c;
      if (c == '/' || c == '_' || c == ',') wrapped += QChar(0x200B);
    }
    from = word.capturedEnd();
  }
  return wrapped + text.mid(from);
}

}  // namespace

void WindowAdapter::showView(std::unique_ptr<ViewedFile> file) {
  // A window of its own, gone with its last reference when it closes.
  auto* view = new ViewWindow(std::move(file));
  view->show();
}

void WindowAdapter::noteFileOpened(const std::string& file) {
  QSettings settings;
  QStringList recent = settings.value(kRecentFiles).toStringList();
  const QString path = QFileInfo(Q(file)).absoluteFilePath();
  recent.removeAll(path);
  recent.prepend(path);
  while (recent.size() > kRecentCount) recent.removeLast();
  settings.setValue(kRecentFiles, recent);
  settings.setValue(kLastFolder, QFileInfo(path).absolutePath());
}

bool DialogAdapter::execute() {
  QFileDialog dialog(parent_);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The dialog starts in the current file's folder, with the file chosen; at first in the
  // folder of the file opened last, in this run or one before.
  if (!fileName_.empty()) {
    const QFileInfo current(Q(fileName_));
    dialog.setDirectory(current.absoluteDir());
    dialog.selectFile(current.fileName());
  } else if (const QString last = QSettings().value("lastFolder").toString(); !last.isEmpty()) {
    dialog.setDirectory(last);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName_ = S(dialog.selectedFiles().front());
  return true;
}

void BoxesAdapter::show(QMessageBox::Icon icon, const std::string& text,
                        const std::string& detail) {
  // The user who closed the window while a command ran has answered already.
  if (closing_) return;
  // Paragraphs of a notice are separated by CR characters.
  QString shown = WrappableNames(Q(text));
  shown.replace(QChar('\r'), QChar('\n'));
  QMessageBox box(icon, title_, shown, QMessageBox::Ok);
  if (!detail.empty()) box.setDetailedText(Q(detail));
  box.exec();
}

}  // namespace logsifter::toolkit::qt
