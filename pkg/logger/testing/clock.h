// A fixed clock for the logging module's tests.
#pragma once

#include <chrono>

#include "logger/clock.h"

namespace logger::testing {

// 2024-03-05 14:07:09.532 UTC, the moment the examples use.
inline logger::TimePoint ExampleTime() {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 5} + hours{14} + minutes{7} + seconds{9} + milliseconds{532};
}

inline logger::Clock FixedClock(logger::TimePoint t) {
  return [t] { return t; };
}

}  // namespace logger::testing
