// Helpers for the tests that start real processes: a scoped temporary
// directory, scoped environment and working directory, the log records of
// the shared logger, and the report that the test child writes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logger/logger.h"

namespace updater::test_support {

// The test child (process_test_child.cpp), built beside the tests.
inline const std::string kChildPath = PROCESS_TEST_CHILD;

class TempDir {
 public:
  TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/updater-test-XXXXXX";
    if (mkdtemp(base.data()) != nullptr) path_ = base;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A copy of the test child at `path`, executable.
inline void CopyChild(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(kChildPath, path,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

// Sets (or, with nullopt, unsets) a variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
};

// Collects the shared logger's records until the end of the scope, then sends
// them to standard error again.
class LogCapture {
 public:
  LogCapture() : records_(std::make_shared<std::vector<std::string>>()) {
    auto records = records_;
    logger::SharedLogger().SetOutput(logger::Output{
        [records](std::string_view r) {
          records->emplace_back(r);
          return errors::Ok();
        },
        -1});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    logger::SharedLogger().SetOutput(logger::Output{
        [](std::string_view r) {
          (void)::write(2, r.data(), r.size());
          return errors::Ok();
        },
        2});
  }

  // The records whose text holds `text`, in order.
  std::vector<std::string> Matching(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& r : *records_) {
      if (r.find(text) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  size_t size() const { return records_->size(); }

 private:
  std::shared_ptr<std::vector<std::string>> records_;
};

// What the test child saw.
struct ChildReport {
  std::vector<std::string> args;
  std::string fd[3];              // "null read", "fifo:123 write", ...
  std::vector<std::string> open;  // other open descriptors
};

inline ChildReport ParseReport(const std::string& text) {
  ChildReport report;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("arg ", 0) == 0) {
      report.args.push_back(line.substr(4));
    } else if (line.rfind("fd ", 0) == 0 && line.size() > 5) {
      report.fd[line[3] - '0'] = line.substr(5);
    } else if (line.rfind("open ", 0) == 0) {
      report.open.push_back(line.substr(5));
    }
  }
  return report;
}

// The content of `path` once it exists, or nullopt after `limit`.
inline std::optional<std::string> PollForFile(const std::string& path,
                                              std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace updater::test_support
