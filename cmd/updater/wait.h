// The wait step with its pause between probes passed in, so a test can count
// the pauses, and leave them out where only their count and length matter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "errors/errors.h"

namespace updater {

using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// waitForProcessExit, pausing through `sleep` after each probe that finds
// the process alive.
errors::Status WaitForProcessExitWith(std::int64_t pid, const Sleeper& sleep);

}  // namespace updater
