#pragma once

#include <string>
#include <vector>

#include "batch/options.h"
#include "engine/engine.h"

namespace logsifter::batch {

// The file read and the name its outputs derive from: standard input is named by --name; with
// --output-dir the outputs are named as beside the input, in that folder.
engine::Input InputOf(const Options& o, const std::string& file);

// A FILE of the call and whether it runs: refused when its outputs would be another FILE's
// (`refusal`), passed over when it is a file that another FILE's command makes (`passedOver`).
struct PlannedFile {
  std::string file;
  std::string refusal;
  std::string passedOver;
};

// Decided for all FILEs before any job starts, so that what runs never depends on -j or timing:
// FILEs that would write the same outputs (one base name into one --output-dir, a log and its
// .gz) are refused, each naming the other; a FILE that another FILE of the call makes or has made
// (its date files, Null file, lists, key files: a glob that matches them) is passed over.
std::vector<PlannedFile> PlanFiles(const Options& o);

}  // namespace logsifter::batch
