#pragma once

#include "batch/options.h"
#include "batch/report.h"
#include "engine/engine.h"

// The commands of logsifter-batch on one FILE each, on the engine's command functions as the
// window's handlers are: data on standard output, messages through the report, what was done in
// the summary.
namespace logsifter::batch {

void RunLines(const Options& o, const engine::Input& input, const engine::Context& context,
              Report& report, Summary& summary);
void RunFind(const Options& o, const engine::Input& input, const engine::Context& context,
             Report& report, Summary& summary);
void RunPreview(const Options& o, const engine::Input& input, const engine::Context& context,
                Report& report, Summary& summary);
void RunSplitDate(const Options& o, const engine::Input& input, const engine::Context& context,
                  Report& report, Summary& summary);
void RunKeyIndex(const Options& o, const engine::Input& input, const engine::Context& context,
                 Report& report, Summary& summary);
void RunExtract(const Options& o, const engine::Input& input, const engine::Context& context,
                Report& report, Summary& summary);
void RunErrorSplit(const Options& o, const engine::Input& input, const engine::Context& context,
                   Report& report, Summary& summary);
void RunStage(const Options& o, const engine::Input& input, const engine::Context& context,
              Report& report, Summary& summary);

// A line of data on standard output, its control characters escaped as on standard error; a
// line of any length is written as it goes, never held whole.
void PrintData(std::string_view text);

}  // namespace logsifter::batch
