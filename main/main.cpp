#include <QApplication>
#include <QCommandLineParser>

#include "main/form.h"
#include "toolkit/qt/qt_window.h"

namespace {

// The run state lives as long as the program.
logsifter::RunState runState;

// The program's name and version, as the title and the terminal show them.
void NameApplication(const std::string& title) {
  QCoreApplication::setApplicationName(QString::fromStdString(title));
  QCoreApplication::setApplicationVersion(LOGSIFTER_VERSION);
  // Where the files opened lately, the last folder and the window's layout are kept.
  QCoreApplication::setOrganizationName("logsifter");
}

}  // namespace

int main(int argc, char** argv) {
  logsifter::Environment environment;
  environment.budget.openFiles = logsifter::engine::RaiseOpenFileLimit();
  std::string title;
  QStringList files;
  {
    // --help and --version answer on the terminal before any display is asked for; a file named
    // is opened as Open would.
    QCoreApplication terminal(argc, argv);
    title = logsifter::ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
    NameApplication(title);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Splits very large CSV logs by date and by ID key. FILE, when given, is opened at start.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FILE", "A log, date file or any file to open.", "[FILE]");
    parser.process(terminal);
    files = parser.positionalArguments();
  }
  QApplication application(argc, argv);
  NameApplication(title);

  logsifter::TForm1* form = nullptr;
  logsifter::toolkit::qt::MainWindow window(
      title, [&form](logsifter::toolkit::Event event) { form->handle(event); });
  logsifter::TForm1 Form1(window.controls(), runState, environment);
  form = &Form1;
  Form1.FormCreate();
  window.show();
  if (!files.isEmpty()) window.openFile(files.front().toStdString());
  return application.exec();
}
