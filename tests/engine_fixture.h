#pragma once

#include <map>
#include <string>

#include "engine/engine.h"

// What a command of the engine takes besides its input, as the engine's tests give it: a clock
// that stands at 06:00:00, a stop never asked for, and events that go nowhere.
struct EngineRun {
  logsifter::engine::StopRequest stop;
  logsifter::engine::Events events;
  logsifter::engine::Context context;
  EngineRun() {
    context.now = [] { return 46000.25; };
    context.stop = &stop;
    context.events = &events;
  }
};

// The lines a date list counts in each file it names, its entries of one file added up.
inline std::map<std::string, int64_t> ListedLines(const std::string& dateList) {
  std::map<std::string, int64_t> listed;
  for (const std::string& entry : logsifter::engine::LoadList(dateList).entries) {
    const size_t time = entry.rfind(',');
    const size_t count = entry.rfind(',', time - 1);
    listed[entry.substr(0, count)] += std::stoll(entry.substr(count + 1, time - count - 1));
  }
  return listed;
}
