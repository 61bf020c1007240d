// The eight steps of the update sequence, in the order the sequence runs them,
// and the one configuration value they are built from. Each step returns a
// value or an error and never ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "codesign/code_signature.h"
#include "disk_image_tool.h"
#include "errors/errors.h"
#include "fs/copy_tree.h"
#include "hdiutil.h"
#include "http/http_get.h"
#include "sys/signals.h"

namespace updater {

// A pause between two probes of the wait.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// How the wait step probes: at most `probes` times, pausing `interval`
// through `sleep` after each probe that finds the process alive.
struct WaitConfig {
  int probes = 30;
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  Sleeper sleep = [](std::chrono::nanoseconds pause) {
    std::this_thread::sleep_for(pause);  // resumes after signals
  };
};

// The system's code signing as the verify step asks it: who signed the code
// at a path, and whether the code at a path holds against a requirement. An
// empty value (where the system signs no code) has the step check nothing.
struct SignatureChecker {
  std::function<errors::Result<codesign::Signature>(const std::string& path)> read;
  std::function<errors::Result<codesign::Check>(const std::string& path,
                                                const std::string& requirement)>
      check;

  explicit operator bool() const { return read && check; }
};

// The system's own code signing, or an empty checker where there is none.
SignatureChecker SystemSignatureChecker();

// What the steps go by besides the values they are handed. The defaults are
// the program's; StepsConfigFrom (update_sequence.h) tunes them from the
// command line, and tests build their own.
struct StepsConfig {
  WaitConfig wait;
  // The download's GET. Its stop_requested is set from `stop`.
  http::HttpGetOptions http;
  DiskImageTool disk_image = Hdiutil();
  SignatureChecker code_signing = SystemSignatureChecker();
  // Asked during the download, the attach and the detach runs (and the
  // pauses between their tries) and the copy of the new app; an error (a stop
  // that was asked for) ends the step with that error, after ending the tool
  // it runs. Empty: never.
  fs::StopCheck stop = sys::StopCheck;
};

// Polls `pid` until it is gone; fails after `wait.probes` probes.
errors::Status waitForProcessExit(std::int64_t pid, const WaitConfig& wait);

// Fetches `url` into a new temporary file while hashing it, by `config.http`
// and until `config.stop` says stop; returns the file's path when its SHA-256
// equals `checksum`, and leaves no file otherwise.
errors::Result<std::string> downloadDMG(const std::string& url, const std::string& checksum,
                                        const StepsConfig& config);

// Attaches the image read-only with `tool`; returns its mount point. A run
// that failed busy is tried again as the tool says. When `stop` says stop,
// the run under way is ended and the step fails with the stop's own error.
errors::Result<std::string> mountDMG(const std::string& dmg_path, const DiskImageTool& tool,
                                     const fs::StopCheck& stop);

// Returns the path of the first top-level entry whose name ends in ".app".
errors::Result<std::string> findAppInDMG(const std::string& mount_point);

// Holds the new app to the installed app's signature: when the app at
// `app_path` is signed with a certificate, the one at `new_app_path` must be
// validly signed as a whole and satisfy the installed app's designated
// requirement, or the step fails before anything is touched. An installed
// app that is unsigned or only ad hoc signed holds the new one to nothing:
// one record says so. With an empty `checker` the step does nothing.
errors::Status verifyNewApp(const std::string& new_app_path, const std::string& app_path,
                            const SignatureChecker& checker);

// Moves `app_path` aside, copies `new_app_path` (a bundle directory, or a
// program in one regular file) in its place, then drops the backup, or
// restores it when the copy fails or `stop` ends it (the program's ends it
// on SIGHUP, SIGINT or SIGTERM while the copy runs).
errors::Status replaceApp(const std::string& new_app_path, const std::string& app_path,
                          const fs::StopCheck& stop);

// Detaches the image mounted at `mount_point` with `tool`, tried again and
// stopped as mountDMG is.
errors::Status unmountDMG(const std::string& mount_point, const DiskImageTool& tool,
                          const fs::StopCheck& stop);

// Starts the application again without waiting for it.
errors::Status restartApp(const std::string& app_path);

}  // namespace updater
