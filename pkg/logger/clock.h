// The time source of record times and backup names; tests inject a fixed one.
#pragma once

#include <chrono>
#include <functional>

namespace logger {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

inline TimePoint SystemNow() {
  return std::chrono::system_clock::now();
}

}  // namespace logger
