// Starting other programs: finding them through PATH, starting them detached,
// or running them to the end. Every child gets the null device as standard
// input, the updater's environment and working directory, and none of the
// updater's own descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace process {

// Resolves a program name: a name with "/" is returned as given; any other is
// looked up in the directories of PATH. Errors read
// `exec: "NAME": executable file not found in $PATH` (of kind not found) or
// `exec: "NAME": cannot run executable found relative to current directory`.
errors::Result<std::string> LookPath(const std::string& name);

// Starts `name` with `args` (not counting argv[0], which is `name`) with the
// null device on all three standard streams, and does not wait for it.
// Errors are LookPath's or `fork/exec PATH: reason` (of the reason's kind).
errors::Status StartProgram(const std::string& name, const std::vector<std::string>& args);

struct RunOutput {
  std::string output;                    // standard output and standard error, interleaved
  errors::Status status = errors::Ok();  // start failure, "exit status N", or a signal
};

// The longest a run may take, from its start; nullopt: no limit. Past it
// the program gets SIGTERM, then SIGKILL when it is still there a moment
// later (kEndGrace), and the run fails with "timed out after 60s" (or
// "...ms"), of kind timed out. The program is reaped when it ends within
// kReapWait of the SIGKILL; one that does not (stuck in the kernel, where
// even SIGKILL waits for its I/O to return) is left to the system, which
// reaps it once this program has exited, and the run fails all the same.
using TimeLimit = std::optional<std::chrono::milliseconds>;
inline constexpr std::chrono::milliseconds kEndGrace = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds kReapWait = std::chrono::seconds(3);

// The most of a program's output that RunCombinedOutput keeps.
inline constexpr size_t kOutputKept = size_t{1} << 20;  // 1 MiB

// Asked while a run waits for its program: an error (a stop that was asked
// for) ends the program as the time limit does, and the run fails with that
// error. Empty: never asked.
using StopCheck = std::function<errors::Status()>;

// Runs `name` with `args` to its end, collecting both output streams into one
// buffer in the order the program writes them. The output is what the
// program wrote until it exited: whatever it left running with the same
// output is not waited for. Of more than kOutputKept bytes, the whole lines
// within the first kOutputKept are kept (the first kOutputKept bytes when
// they hold no line end) and a last line says how many more were dropped:
// "[... 52428800 more bytes of output dropped]". The rest is still read, so
// the program is never held up writing it.
RunOutput RunCombinedOutput(const std::string& name, const std::vector<std::string>& args,
                            TimeLimit limit = std::nullopt, const StopCheck& stop = {});

// Runs `name` with `args` to its end with its output sent to the null device.
errors::Status RunQuiet(const std::string& name, const std::vector<std::string>& args,
                        TimeLimit limit = std::nullopt, const StopCheck& stop = {});

}  // namespace process
