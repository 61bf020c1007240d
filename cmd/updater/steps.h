// The seven steps of the update sequence, in the order the sequence runs them.
// Each returns a value or an error and never ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "errors/errors.h"

namespace http {
struct HttpGetOptions;  // http/http_get.h
}  // namespace http

namespace updater {

// Polls `pid` once a second until it is gone; fails after 30 probes.
errors::Status waitForProcessExit(std::int64_t pid);

// Fetches `url` into a new temporary file while hashing it; returns the
// file's path when its SHA-256 equals `checksum`, and leaves no file otherwise.
errors::Result<std::string> downloadDMG(const std::string& url, const std::string& checksum);
// The same with the HTTP client going by `options` instead of the program's
// (tests and the fuzz target: shorter limits, proxies of their own).
errors::Result<std::string> downloadDMG(const std::string& url, const std::string& checksum,
                                        const http::HttpGetOptions& options);

// The longest that each run of the disk-image tool may take before it is
// ended and the step fails; the app has quit by then, and a run that never
// ends would never relaunch it. An attach may verify a large image first.
struct ToolTimeLimits {
  std::chrono::milliseconds attach;
  std::chrono::milliseconds detach;
};
inline constexpr ToolTimeLimits kToolTimeLimits{std::chrono::minutes(10), std::chrono::seconds(60)};

// Attaches the image read-only; returns its mount point.
errors::Result<std::string> mountDMG(const std::string& dmg_path);
// The same with the tool's run bounded by `limits` instead of the program's
// (tests: shorter limits).
errors::Result<std::string> mountDMG(const std::string& dmg_path, const ToolTimeLimits& limits);

// Returns the path of the first top-level entry whose name ends in ".app".
errors::Result<std::string> findAppInDMG(const std::string& mount_point);

// Moves `app_path` aside, copies `new_app_path` (a directory) in its place,
// then drops the backup, or restores it when the copy fails or a stop is
// asked for (SIGHUP, SIGINT, SIGTERM) while it runs.
errors::Status replaceApp(const std::string& new_app_path, const std::string& app_path);

// Detaches the image mounted at `mount_point`.
errors::Status unmountDMG(const std::string& mount_point);
errors::Status unmountDMG(const std::string& mount_point, const ToolTimeLimits& limits);

// Starts the application again without waiting for it.
errors::Status restartApp(const std::string& app_path);

}  // namespace updater
