// What the updater's unit tests share: a scoped temporary directory, scoped
// environment, working directory and file-creation mask, file helpers that
// work apart from the code under test, and the shared logger's records.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.h"

namespace test_support {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds, even
// entries whose modes would stop a plain removal.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) a variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes `dir` the working directory until the end of the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// Sets the file-creation mask until the end of the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Removes `path` and everything below it without following links, making
// directories writable first; failures are ignored.
void RemoveTree(const std::string& path);

// The names in `dir` except "." and "..", in byte order; empty when it
// cannot be listed.
std::vector<std::string> ListDir(const std::string& dir);

// Creates the directory `path` (its parent must exist) with exactly `mode`.
void MakeDir(const std::string& path, mode_t mode = 0755);
// Creates or truncates `path`, and missing parent directories, holding
// `content` with exactly `mode`.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
void MakeLink(const std::string& target, const std::string& path);
// The content of `path`, or "<open PATH: reason>" when it cannot be opened.
std::string ReadFile(const std::string& path);
// Whether anything, a dangling link included, stands at `path`.
bool Exists(const std::string& path);
// The permission bits of `path` itself, 0 when nothing is there.
mode_t ModeOf(const std::string& path);
// The content of `path` once it exists, or nullopt after `limit`.
std::optional<std::string> PollForFile(const std::string& path,
                                       std::chrono::seconds limit = std::chrono::seconds(20));

// "ok", or the error's text.
std::string ErrorText(const errors::Status& st);

// Ends stand-ins that hang: the processes whose IDs they wrote into
// `pid_file`, one a line, get SIGKILL once `after` has passed, and at the end
// of the scope in any case, so that none outlives the test or holds it for
// ever, whatever the code under test does with them.
class HangWatch {
 public:
  explicit HangWatch(std::string pid_file, std::chrono::seconds after = std::chrono::seconds(30));
  ~HangWatch();
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

  // Whether the watch had to end them before the end of the scope.
  bool fired() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Collects the shared logger's records until the end of the scope, then sends
// them to standard error again. Records may come from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Records() const;
  // The records whose text holds `text`, in order.
  std::vector<std::string> Matching(const std::string& text) const;
  std::size_t size() const;
  // Expects exactly one record for each message, holding it, in this order.
  void ExpectMessages(const std::vector<std::string>& messages) const;

 private:
  struct Shared;
  // Shared with the output the logger holds.
  std::shared_ptr<Shared> shared_;
};

}  // namespace test_support
