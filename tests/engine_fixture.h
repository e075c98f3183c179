#pragma once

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
