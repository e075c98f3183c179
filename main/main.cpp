#include <QApplication>

#include "main/form.h"
#include "toolkit/qt/qt_window.h"

namespace {

// The run state lives as long as the program.
logsifter::RunState runState;

}  // namespace

int main(int argc, char** argv) {
  logsifter::Environment environment;
  environment.budget.openFiles = logsifter::engine::RaiseOpenFileLimit();
  QApplication application(argc, argv);
  const std::string title =
      logsifter::ApplicationTitle(QApplication::applicationFilePath().toStdString());
  QApplication::setApplicationName(QString::fromStdString(title));

  logsifter::TForm1* form = nullptr;
  toolkit::qt::MainWindow window(title, [&form](toolkit::Event event) { form->handle(event); });
  logsifter::TForm1 Form1(window.controls(), runState, environment);
  form = &Form1;
  Form1.FormCreate();
  window.show();
  return application.exec();
}
