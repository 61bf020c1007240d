// Durations as the program's messages show them.
#pragma once

#include <chrono>
#include <string>

namespace text {

// "30s" when `d` is whole seconds, else "250ms" ("1500ms", "0s").
std::string DurationText(std::chrono::milliseconds d);

}  // namespace text
