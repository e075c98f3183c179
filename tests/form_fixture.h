#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "main/form.h"
#include "tests/test_files.h"
#include "toolkit/headless/headless.h"

namespace toolkit = logsifter::toolkit;

// The window without a display, in a fresh working folder, on a clock and regional settings that
// the test sets.
class FormTest : public testing::Test {
 protected:
  FormTest();
  ~FormTest() override;

  void click(toolkit::Event event) { form->handle(event); }
  // Chooses `name` (relative to the working folder unless absolute) and presses Open.
  void open(const std::string& name);
  std::string path(const std::string& name) const { return dir.path(name); }
  void write(const std::string& name, const std::string& bytes) {
    testing_files::WriteBytes(path(name), bytes);
  }
  std::string read(const std::string& name) const { return testing_files::ReadBytes(path(name)); }
  bool exists(const std::string& name) const;
  // A window whose commands may hold `count` files open, as a front end with that limit hands it.
  void allowOpenFiles(size_t count);
  // The last `count` lines of Memo1.
  std::vector<std::string> memoTail(size_t count) const;

  testing_files::TempDir dir;
  toolkit::headless::Controls c;
  logsifter::RunState state;
  logsifter::RegionalSettings settings;
  double clock = 46000.25;  // 06:00:00
  std::unique_ptr<logsifter::TForm1> form;

 private:
  std::string previousFolder_;
};
