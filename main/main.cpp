#include <sys/resource.h>

#include <QApplication>
#include <QDir>

#include "main/form.h"
#include "main/texts.h"
#include "toolkit/qt/qt_window.h"

namespace {

// The run state lives as long as the program.
logsifter::RunState runState;

// Extract by key writes as many key files at once as the open-file limit allows.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  QApplication application(argc, argv);
  const std::string title =
      logsifter::ApplicationTitle(QApplication::applicationFilePath().toStdString());
  QApplication::setApplicationName(QString::fromStdString(title));

  logsifter::TForm1* form = nullptr;
  toolkit::qt::MainWindow window(title, [&form](toolkit::Event event) { form->handle(event); });
  logsifter::TForm1 Form1(window.controls(), runState);
  form = &Form1;
  Form1.FormCreate();
  window.show();
  return application.exec();
}
