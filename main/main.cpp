#include <QApplication>
#include <QCommandLineParser>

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
  QApplication::setApplicationVersion(LOGSIFTER_VERSION);
  // Where the files opened lately, the last folder and the window's layout are kept.
  QApplication::setOrganizationName("logsifter");

  // --help and --version answer on the terminal; a file named is opened as Open would.
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Splits very large CSV logs by date and by ID key. FILE, when given, is opened at start.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("FILE", "A log, date file or any file to open.", "[FILE]");
  parser.process(application);

  logsifter::TForm1* form = nullptr;
  logsifter::toolkit::qt::MainWindow window(
      title, [&form](logsifter::toolkit::Event event) { form->handle(event); });
  logsifter::TForm1 Form1(window.controls(), runState, environment);
  form = &Form1;
  Form1.FormCreate();
  window.show();
  if (!parser.positionalArguments().isEmpty()) {
    window.openFile(parser.positionalArguments().front().toStdString());
  }
  return application.exec();
}
