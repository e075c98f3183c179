// One step of a view of a file, timed from outside as a whole process: the first screen before
// any index, the whole index (made anew and kept), a screen at a line through the kept index, a
// find through it from the first line, the lines of a key as Lines of this key lists them, or the
// date starts the strip shows.
//
//   view_probe first FILE | index FILE | at FILE LINE | find FILE TEXT | key FILE KEY |
//              dates FILE
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/date_starts.h"
#include "engine/line_filter.h"
#include "engine/line_index.h"
#include "main/viewed_file.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(
        "usage: view_probe first FILE | index FILE | at FILE LINE | find FILE TEXT | "
        "key FILE KEY | dates FILE\n",
        stderr);
    return 2;
  }
  const std::string step = argv[1];
  const std::string file = argv[2];
  std::atomic<bool> stop = false;
  logsifter::engine::LineIndex index(file);
  size_t shown = 0;
  if (step == "first") {
    shown = index.read(1, 50).size();
  } else if (step == "index") {
    index.extend(stop);
    index.keep();
    shown = size_t(index.lines());
  } else if (step == "at" && argc > 3) {
    shown = index.read(std::atoll(argv[3]), 50).size();
  } else if (step == "find" && argc > 3) {
    // As the view's F3 finds: through the file the view is given.
    const std::unique_ptr<logsifter::toolkit::ViewedFile> view = logsifter::ViewOf(file);
    shown = size_t(view->find(argv[3], true, 1, true, stop, {}).value_or(0));
  } else if (step == "dates") {
    // The strip's date starts, found once the index is whole (kept, or made here).
    index.extend(stop);
    shown = logsifter::engine::DateStartsOf(index, stop).size();
  } else if (step == "key" && argc > 3) {
    logsifter::engine::FindLines(file,
                                 {.text = argv[3], .field = logsifter::engine::Filter::Field::kKey},
                                 stop, [&](const logsifter::engine::FoundLine&) { ++shown; });
  } else {
    return 2;
  }
  std::printf("%zu\n", shown);
  return 0;
}
