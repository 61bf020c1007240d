// The run after the command line is parsed: validation, the parameter lines
// and the eight update steps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "flags.h"
#include "logger/logger.h"
#include "steps.h"

namespace updater {

// The steps the sequence calls, one for each operation of steps.h, under the
// same contracts. RealSteps gives those operations; tests give their own.
struct Steps {
  std::function<errors::Status(std::int64_t pid)> wait;
  std::function<errors::Result<std::string>(const std::string& url, const std::string& checksum)>
      download;
  std::function<errors::Result<std::string>(const std::string& dmg_path)> mount;
  std::function<errors::Result<std::string>(const std::string& mount_point)> find;
  std::function<errors::Status(const std::string& new_app_path, const std::string& app_path)>
      verify;
  std::function<errors::Status(const std::string& new_app_path, const std::string& app_path)>
      replace;
  std::function<errors::Status(const std::string& mount_point)> unmount;
  std::function<errors::Status(const std::string& app_path)> restart;
  // Asked by the sequence before the search, the replacement and the
  // relaunch; an error (a stop that was asked for) ends the run there.
  // Empty: never.
  fs::StopCheck stop;
};

// The steps' configuration for a run with `settings`: the program's
// defaults, with whatever the command line tunes. A flag that tunes a step
// is read here and nowhere else.
StepsConfig StepsConfigFrom(const Settings& settings);

// waitForProcessExit, downloadDMG, mountDMG, findAppInDMG, verifyNewApp,
// replaceApp, unmountDMG and restartApp, each going by its part of `config`.
Steps RealSteps(const StepsConfig& config);

// The fatal record that ends a run, for the caller to write through
// logger::LogFatal:
//
//   logger::LogFatal<const std::string&>(fatal.format, fatal.text);
//
// `format` remembers the line of the sequence that chose it, so the record
// names that line as its caller.
struct FatalRecord {
  logger::FormatAt<const std::string&> format;
  std::string text;  // for the format's one placeholder

  // The record's message.
  std::string Message() const { return fmt::format(format.format, text); }
};

// Checks that every flag was given, logs the parameters and runs the steps in
// order, then the clean-up of a completed update. Returns nothing after a
// completed update (exit status 0); a missing flag or a failed step returns
// the fatal record at once, before any later step or clean-up runs (exit
// status 1 once it is written). From the download on, SIGHUP, SIGINT and
// SIGTERM are only noted, and `steps.stop` says so: a step that a stop
// ended, or the stop found before a step, ends the run with that step's
// record, the downloaded image removed. `args` is the whole argument list,
// program path first.
std::optional<FatalRecord> RunUpdateSequence(const std::vector<std::string>& args,
                                             const Settings& settings, const Steps& steps);

// `args` with the password of any address in them masked: the value after the
// first "=" of a flag-like argument, or the whole of any other argument.
std::vector<std::string> MaskArguments(const std::vector<std::string>& args);

}  // namespace updater
