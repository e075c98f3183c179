/*
 * Runs each test against a headless window in a temporary working folder: construction enters the
 * folder and builds the window, tests drive it through events, and destruction restores the
 * earlier working folder.
 */
#include "tests/form_fixture.h"

#include <unistd.h>

#include <filesystem>

namespace toolkit = logsifter::toolkit;

FormTest::FormTest() : previousFolder_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir.root());
  settings.collationLocale = "en_US";
  allowOpenFiles(logsifter::engine::Budget().openFiles);
}

void FormTest::allowOpenFiles(size_t count) {
  logsifter::engine::Budget budget;
  budget.openFiles = count;
  // The callbacks read the fixture's own clock and settings when called, so a test can change
  // either after the window is built.
  logsifter::Environment environment{[this] { return clock; }, [this] { return settings; }, budget};
  form = std::make_unique<logsifter::TForm1>(c.view(), state, environment);
  form->FormCreate();
}

FormTest::~FormTest() {
  std::filesystem::current_path(previousFolder_);
}

void FormTest::open(const std::string& name) {
  c.OpenDialog1.choose(name.starts_with("/") ? name : path(name));
  click(toolkit::Event::btnOpenClick);
}

bool FormTest::exists(const std::string& name) const {
  return std::filesystem::exists(name.starts_with("/") ? name : path(name));
}

std::vector<std::string> FormTest::memoTail(size_t count) const {
  const auto& lines = c.Memo1.lines;
  return {lines.end() - std::min(count, lines.size()), lines.end()};
}
