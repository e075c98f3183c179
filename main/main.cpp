#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "main/form.h"
#include "main/viewed_file.h"
#include "toolkit/qt/qt_window.h"
#include "toolkit/qt/view_window.h"

namespace {

// The run state lives as long as the program.
logsifter::RunState runState;

// The FILEs given, as the file system's bytes: the arguments that the parser took for FILEs, which
// it knows only as text (a byte that is no UTF-8 replaced).
std::vector<std::string> FilesGiven(int argc, char** argv, const QStringList& positional) {
  std::vector<std::string> files;
  int from = 1;
  for (const QString& file : positional) {
    for (int i = from; i < argc; ++i) {
      if (QString::fromLocal8Bit(argv[i]) != file) continue;
      files.emplace_back(argv[i]);
      from = i + 1;
      break;
    }
  }
  return files;
}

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
  environment.budget.processors = logsifter::engine::UsableProcessors();
  std::string title;
  std::vector<std::string> files;
  bool viewOnly = false;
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
    const QCommandLineOption view("view", "Shows FILE's lines in a view of its own, alone.");
    parser.addOption(view);
    parser.process(terminal);
    files = FilesGiven(argc, argv, parser.positionalArguments());
    viewOnly = parser.isSet(view);
    if (viewOnly && files.size() != 1) {
      std::fputs("--view takes one FILE\n", stderr);
      return 2;
    }
  }
  QApplication application(argc, argv);
  NameApplication(title);
  if (viewOnly) {
    try {
      auto* view = new logsifter::toolkit::qt::ViewWindow(logsifter::ViewOf(files.front()));
      view->show();
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "%s: %s\n", files.front().c_str(), failure.what());
      return 1;
    }
    return application.exec();
  }

  logsifter::TForm1* form = nullptr;
  logsifter::toolkit::qt::MainWindow window(
      title, [&form](logsifter::toolkit::Event event) { form->handle(event); });
  logsifter::TForm1 Form1(window.controls(), runState, environment);
  form = &Form1;
  Form1.FormCreate();
  window.show();
  window.openFiles(files);
  return application.exec();
}
