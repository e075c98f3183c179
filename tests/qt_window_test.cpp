#include "toolkit/qt/qt_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "main/form.h"

// Under LeakSanitizer: the caches that the system's font library keeps for the life of the process
// are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig";
}

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "Logsifter";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends: destroying it during exit races Qt's own teardown.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class QtWindowTest : public testing::Test {
 protected:
  QtWindowTest()
      : app(App()),
        window("Logsifter", [this](toolkit::Event event) { events.push_back(event); }) {}
  QRect geometry(const char* name) { return window.widget(name)->geometry(); }
  QApplication& app;
  std::vector<toolkit::Event> events;
  toolkit::qt::MainWindow window;
};

TEST_F(QtWindowTest, ControlsStandWhereTheLayoutPutsThem) {
  const struct {
    const char* name;
    QRect rect;
  } layout[] = {
      {"pnlVastrow", {0, 24, 289, 33}},      {"btnOpen", {49, 5, 72, 25}},
      {"btnSortDate", {127, 5, 75, 25}},     {"btnSortID", {208, 5, 74, 25}},
      {"pnlFilelSize", {295, 24, 122, 33}},  {"pnlSelect", {423, 24, 314, 33}},
      {"edtExtFile", {56, 7, 161, 21}},      {"btnExt", {223, 5, 82, 25}},
      {"pnlCount", {743, 24, 172, 33}},      {"pnlTime", {921, 24, 116, 33}},
      {"btnErrorCheck", {1043, 29, 47, 25}}, {"ProgressBar1", {0, 60, 193, 21}},
      {"lbExtFiles", {0, 76, 193, 558}},     {"Memo1", {199, 60, 891, 574}},
  };
  for (const auto& control : layout) {
    ASSERT_NE(window.widget(control.name), nullptr) << control.name;
    EXPECT_EQ(geometry(control.name), control.rect) << control.name;
  }
  EXPECT_EQ(window.windowTitle(), "Vastrow Logsifter (v.2.0)");
  EXPECT_EQ(static_cast<QLineEdit*>(window.widget("edtExtFile"))->text(),
            "KTQRZ-HNB0417,2020-08-12");
}

TEST_F(QtWindowTest, ListAndMemoGrowWithTheWindow) {
  window.show();
  window.resize(1198, 742);
  QApplication::processEvents();
  EXPECT_EQ(geometry("Memo1"), QRect(199, 60, 991, 674));
  EXPECT_EQ(geometry("lbExtFiles"), QRect(0, 76, 193, 658));
  EXPECT_EQ(geometry("btnErrorCheck"), QRect(1043, 29, 47, 25));
}

TEST_F(QtWindowTest, StatesAndTextsReachTheWidgets) {
  toolkit::Controls controls = window.controls();
  controls.btnSortID.setEnabled(false);
  controls.lblCount.setCaption("3 / 250,000");
  controls.Form1.setCaption("Vastrow Logsifter (v.2.0) - app.csv");
  controls.ProgressBar1.setRange(0, 100);
  controls.ProgressBar1.setPosition(140);
  controls.Memo1.appendLine("Extrating .... app.csv_2020-08-12.csv");
  controls.lbExtFiles.add("first");
  controls.lbExtFiles.add("second");
  controls.lbExtFiles.select(1);
  QApplication::processEvents();
  EXPECT_FALSE(window.widget("btnSortID")->isEnabled());
  EXPECT_EQ(static_cast<QLabel*>(window.widget("lblCount"))->text(), "3 / 250,000");
  EXPECT_EQ(window.windowTitle(), "Vastrow Logsifter (v.2.0) - app.csv");
  EXPECT_EQ(static_cast<QProgressBar*>(window.widget("ProgressBar1"))->value(), 100);
  EXPECT_EQ(static_cast<QPlainTextEdit*>(window.widget("Memo1"))->toPlainText(),
            "Extrating .... app.csv_2020-08-12.csv");
  EXPECT_EQ(controls.lbExtFiles.selectedIndex(), 1);
  EXPECT_EQ(controls.lbExtFiles.item(1), "second");
  EXPECT_THROW(controls.lbExtFiles.item(2), std::out_of_range);
  EXPECT_TRUE(events.empty());  // selecting by program runs no handler

  static_cast<QPushButton*>(window.widget("btnOpen"))->click();
  EXPECT_EQ(events, std::vector<toolkit::Event>{toolkit::Event::btnOpenClick});
  controls.lbExtFiles.clear();
  EXPECT_EQ(controls.lbExtFiles.selectedIndex(), -1);
}

TEST_F(QtWindowTest, AMillionEntriesReachTheList) {
  toolkit::Controls controls = window.controls();
  for (int i = 0; i < 1000000; ++i) controls.lbExtFiles.add("K" + std::to_string(i));
  controls.lbExtFiles.select(0);
  QApplication::processEvents();
  auto* view = static_cast<QListView*>(window.widget("lbExtFiles"));
  EXPECT_EQ(view->model()->rowCount(), 1000000);
  EXPECT_EQ(controls.lbExtFiles.item(999999), "K999999");
  EXPECT_EQ(controls.lbExtFiles.selectedIndex(), 0);
}

}  // namespace
