#pragma once

#include <memory>
#include <string>

#include "toolkit/view.h"

namespace logsifter {

// A view's file, through the engine's line index of it (the kept one, where it fits).
std::unique_ptr<toolkit::ViewedFile> ViewOf(const std::string& file);

}  // namespace logsifter
