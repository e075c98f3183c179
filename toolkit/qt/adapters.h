#pragma once

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <stdexcept>
#include <string>
#include <utility>

#include "toolkit/qt/entry_model.h"
#include "toolkit/qt/qt_text.h"
#include "toolkit/toolkit.h"

// The toolkit's controls over Qt's widgets: each adapter holds its widget, never owns it.
namespace logsifter::toolkit::qt {

// A control's repaint is left to the event loop, which turns while a command runs. The views that
// scroll (Memo1, lbExtFiles) are brought up to date at most once a frame: scrolling them for each
// of thousands of lines or keys costs more than the command that reports them.
class PaintNow {
 public:
  explicit PaintNow(QWidget* widget) : widget_(widget) {}
  void operator()() { widget_->update(); }
  // True, and the frame counted as drawn, when the last one is old enough.
  static bool FrameDue() {
    static QElapsedTimer lastFrame;
    if (lastFrame.isValid() && lastFrame.elapsed() < kFrameMs) return false;
    lastFrame.start();
    return true;
  }

 private:
  static constexpr qint64 kFrameMs = 40;
  QWidget* widget_;
};

class WindowAdapter : public Window {
 public:
  WindowAdapter(QMainWindow* w, QLabel* status) : w_(w), status_(status) {}
  void repaint() override { w_->repaint(); }
  void setCaption(const std::string& text) override { w_->setWindowTitle(Q(text)); }
  std::string caption() const override { return S(w_->windowTitle()); }
  bool showFolder(const std::string& folder) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
  }
  std::string takeFileToOpen() override { return std::exchange(fileToOpen, {}); }
  size_t takeFilesLeftOut() override { return std::exchange(filesLeftOut, 0); }
  void showStatus(const std::string& text) override { status_->setText(Q(text) + " "); }
  void noteFileOpened(const std::string& file) override;
  void showView(std::unique_ptr<ViewedFile> file) override;
  std::string fileToOpen;
  size_t filesLeftOut = 0;
  static constexpr const char* kRecentFiles = "recentFiles";
  static constexpr const char* kLastFolder = "lastFolder";
  static constexpr int kRecentCount = 10;

 private:
  QMainWindow* w_;
  QLabel* status_;
};

class ButtonAdapter : public Button {
 public:
  explicit ButtonAdapter(QPushButton* b) : b_(b), paint_(b) {}
  void repaint() override { paint_(); }
  void setEnabled(bool enabled) override { b_->setEnabled(enabled); }
  bool isEnabled() const override { return b_->isEnabled(); }

 private:
  QPushButton* b_;
  PaintNow paint_;
};

class LabelAdapter : public Label {
 public:
  explicit LabelAdapter(QLabel* l) : l_(l), paint_(l) {}
  void repaint() override { paint_(); }
  void setCaption(const std::string& text) override { l_->setText(Q(text)); }
  std::string caption() const override { return S(l_->text()); }

 private:
  QLabel* l_;
  PaintNow paint_;
};

class EditAdapter : public Edit {
 public:
  explicit EditAdapter(QLineEdit* e) : e_(e), paint_(e) {}
  void repaint() override { paint_(); }
  void setText(const std::string& text) override { e_->setText(Q(text)); }
  std::string text() const override { return S(e_->text()); }

 private:
  QLineEdit* e_;
  PaintNow paint_;
};

// Lines reach the view a frame at a time: appending one scrolls the view, and scrolling it for
// each of thousands of lines costs more than the command that logs them.
class MemoAdapter : public Memo {
 public:
  explicit MemoAdapter(QPlainTextEdit* m) : m_(m) {}
  void repaint() override {
    if (!PaintNow::FrameDue()) return;
    flush();
    m_->viewport()->update();
  }
  void appendLine(const std::string& line) override {
    if (pending_.isEmpty()) {
      QMetaObject::invokeMethod(
          m_, [this] { flush(); }, Qt::QueuedConnection);
    }
    pending_ << Q(line);
  }

 private:
  void flush() {
    if (pending_.isEmpty()) return;
    m_->appendPlainText(pending_.join(QChar('\n')));
    pending_.clear();
  }
  QPlainTextEdit* m_;
  QStringList pending_;
};

class ListAdapter : public ListBox {
 public:
  ListAdapter(QListView* v, EntryModel* m) : v_(v), m_(m) {}
  // The selection is scrolled into view a frame at a time, for the same reason as Memo1's lines.
  void repaint() override {
    if (!PaintNow::FrameDue()) return;
    m_->publish();
    v_->scrollTo(v_->currentIndex());
    v_->viewport()->update();
  }
  void clear() override { m_->clear(); }
  void add(std::string entry) override { m_->add(std::move(entry)); }
  int count() const override { return m_->count(); }
  std::string item(int index) const override {
    if (index < 0 || index >= m_->count()) throw AbsentEntry(index);
    return m_->at(index);
  }
  int selectedIndex() const override {
    const QModelIndex current = v_->currentIndex();
    return current.isValid() && v_->selectionModel()->isSelected(current) ? current.row() : -1;
  }
  void select(int index) override {
    if (index < 0 || index >= m_->count()) return;
    m_->publish();
    const QSignalBlocker blocker(v_->selectionModel());
    v_->setCurrentIndex(m_->index(index));
    QMetaObject::invokeMethod(
        v_, [this] { v_->scrollTo(v_->currentIndex()); }, Qt::QueuedConnection);
  }

 private:
  QListView* v_;
  EntryModel* m_;
};

class ProgressAdapter : public ProgressBar {
 public:
  explicit ProgressAdapter(QProgressBar* p) : p_(p), paint_(p) {}
  void repaint() override { paint_(); }
  void setRange(int minimum, int maximum) override { p_->setRange(minimum, maximum); }
  void setPosition(int position) override {
    p_->setValue(std::clamp(position, p_->minimum(), p_->maximum()));
  }
  int position() const override { return p_->value(); }

 private:
  QProgressBar* p_;
  PaintNow paint_;
};

class DialogAdapter : public FileDialog {
 public:
  explicit DialogAdapter(QWidget* parent) : parent_(parent) {}
  bool execute() override;
  std::string fileName() const override { return fileName_; }
  void setFileName(const std::string& name) override { fileName_ = name; }

 private:
  QWidget* parent_;
  std::string fileName_;
};

class BoxesAdapter : public Boxes {
 public:
  BoxesAdapter(const std::string& title, const bool& closing)
      : title_(Q(title)), closing_(closing) {}
  void showMessage(const std::string& text) override { show(QMessageBox::NoIcon, text, {}); }
  void showError(const std::string& text, const std::string& detail) override {
    show(QMessageBox::Critical, text, detail);
  }
  bool ask(const std::string& text) override {
    if (closing_) return false;
    QMessageBox box(QMessageBox::Question, title_, Q(text), QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }

 private:
  void show(QMessageBox::Icon icon, const std::string& text, const std::string& detail);
  QString title_;
  const bool& closing_;
};

}  // namespace logsifter::toolkit::qt
