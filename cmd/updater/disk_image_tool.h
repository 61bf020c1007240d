// A disk-image tool as the attach and detach steps run it: what is particular
// to one tool is a value of this type (hdiutil.h gives the program's), and
// the steps are written against the value.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace updater {

// The longest that each step may run the tool, its tries again included,
// before the run is ended and the step fails; the app has quit by then, and
// a run that never ends would never relaunch it.
struct ToolTimeLimits {
  std::chrono::milliseconds attach;
  std::chrono::milliseconds detach;
};

struct DiskImageTool {
  // The program, looked up through PATH unless it holds a "/". Messages name
  // its output after it ("hdiutil output:").
  std::string name;
  // The arguments that attach `image` read-only, and that detach the volume
  // mounted at `mount_point`.
  std::function<std::vector<std::string>(const std::string& image)> attach_args;
  std::function<std::vector<std::string>(const std::string& mount_point)> detach_args;
  // The mount point named in what an attach printed; nothing when it names
  // none.
  std::function<std::optional<std::string>(std::string_view output)> mount_point;
  ToolTimeLimits limits;
  // Whether a failed run may succeed when tried again later, from what the
  // run printed and its error. Empty: never. The step's error for such a
  // failure is of kind busy.
  std::function<bool(std::string_view output, const errors::Error& error)> worth_retry;
  // The pauses before each further try of a run that failed so, while the
  // step's time limit leaves room: one try more than there are pauses.
  // Empty: tried once.
  std::vector<std::chrono::milliseconds> busy_pauses;
};

}  // namespace updater
