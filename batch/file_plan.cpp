#include "batch/file_plan.h"

#include <filesystem>
#include <map>
#include <tuple>

#include "engine/files.h"

namespace logsifter::batch {

engine::Input InputOf(const Options& o, const std::string& file) {
  engine::Input input = file == "-" ? engine::Input("/dev/stdin", o.name) : engine::Input(file);
  if (!o.outputDir.empty()) {
    input.namedAs = o.outputDir + "/" + std::string(engine::NameWithoutPath(input.namedAs));
  }
  return input;
}

namespace {

// The folder a name stands in, as the file system finds it: two spellings of one folder are one.
std::string RealFolderOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path folder = engine::FolderOf(path);
  const std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
  return error ? folder.string() : real.string();
}

// Where a FILE's outputs go and what they are named after: its output folder and base name.
struct Outputs {
  std::string folder;
  std::string name;
  std::string shown;  // as the command line spells it
  bool operator<(const Outputs& other) const {
    return std::tie(folder, name) < std::tie(other.folder, other.name);
  }
};

Outputs OutputsOf(const Options& o, const std::string& file) {
  const engine::Input input = InputOf(o, file);
  return {RealFolderOf(input.namedAs), std::string(engine::NameWithoutPath(input.namedAs)),
          input.namedAs};
}

// True when `made` is a name that a command on a file named `from` writes in its folder: every
// output's name is its input's, "_", and more, ending in ".csv".
bool IsMadeFrom(const std::string& made, const std::string& from) {
  return made.size() >= from.size() + 5 && made.starts_with(from + "_") && made.ends_with(".csv");
}

}  // namespace

std::vector<PlannedFile> PlanFiles(const Options& o) {
  std::vector<PlannedFile> plan(o.files.size());
  std::vector<Outputs> outputs(o.files.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    plan[i].file = o.files[i];
    outputs[i] = OutputsOf(o, o.files[i]);
  }
  const bool writes = o.command != "preview" && o.command != "stage";
  if (!writes) return plan;
  // A file the command on another FILE makes stands in that FILE's output folder.
  for (size_t i = 0; i < plan.size(); ++i) {
    if (o.files[i] == "-") continue;
    const std::string folder = RealFolderOf(o.files[i]);
    const std::string name(engine::NameWithoutPath(o.files[i]));
    for (size_t j = 0; j < plan.size() && plan[i].passedOver.empty(); ++j) {
      if (j != i && outputs[j].folder == folder && IsMadeFrom(name, outputs[j].name)) {
        plan[i].passedOver =
            "passed over: it is made from " + o.files[j] + ", another FILE of this call";
      }
    }
  }
  std::map<Outputs, size_t> first;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!plan[i].passedOver.empty()) continue;
    const auto [at, added] = first.try_emplace(outputs[i], i);
    if (added) continue;
    const std::string both = o.files[at->second] + " and " + o.files[i];
    const std::string text = both + " would write the same files (" + outputs[i].shown +
                             "_…): give each its own --output-dir";
    plan[at->second].refusal = plan[i].refusal = text;
  }
  return plan;
}

}  // namespace logsifter::batch
