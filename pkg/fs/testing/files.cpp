#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "logger/logger.h"

namespace test_support {

ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/updater-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() {
  ::umask(old_);
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0700);
  for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
  ::rmdir(path.c_str());
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void MakeDir(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  const ssize_t written = ::write(fd, content.data(), content.size());
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(content.size())) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

std::string ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<open " + path + ": " + std::strerror(errno) + ">";
  std::string content;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return content;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::optional<std::string> PollForFile(const std::string& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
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

std::string ErrorText(const errors::Status& st) {
  return st.ok() ? "ok" : st.error().message();
}

struct HangWatch::Shared {
  std::string pid_file;
  std::mutex mu;
  std::condition_variable done_changed;
  bool done = false;
  bool fired = false;

  void KillListed() {
    std::ifstream in(pid_file);
    for (long pid; in >> pid;) {
      if (pid > 1) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
};

HangWatch::HangWatch(std::string pid_file, std::chrono::seconds after)
    : shared_(std::make_shared<Shared>()) {
  shared_->pid_file = std::move(pid_file);
  thread_ = std::thread([shared = shared_, after] {
    std::unique_lock<std::mutex> lock(shared->mu);
    if (shared->done_changed.wait_for(lock, after, [&] { return shared->done; })) return;
    shared->fired = true;
    shared->KillListed();
  });
}

HangWatch::~HangWatch() {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->done = true;
  }
  shared_->done_changed.notify_all();
  thread_.join();
  shared_->KillListed();
}

bool HangWatch::fired() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->fired;
}

struct LogCapture::Shared {
  mutable std::mutex mu;
  std::vector<std::string> records;
};

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  logger::SharedLogger().SetOutput(logger::Output{[shared = shared_](std::string_view record) {
                                                    std::lock_guard lock(shared->mu);
                                                    shared->records.emplace_back(record);
                                                    return errors::Ok();
                                                  },
                                                  -1});
}

LogCapture::~LogCapture() {
  logger::SharedLogger().SetOutput(logger::Output{[](std::string_view record) {
                                                    (void)::write(2, record.data(), record.size());
                                                    return errors::Ok();
                                                  },
                                                  2});
}

std::vector<std::string> LogCapture::Records() const {
  std::lock_guard lock(shared_->mu);
  return shared_->records;
}

std::vector<std::string> LogCapture::Matching(const std::string& text) const {
  std::vector<std::string> out;
  for (std::string& record : Records()) {
    if (record.find(text) != std::string::npos) out.push_back(std::move(record));
  }
  return out;
}

std::size_t LogCapture::size() const {
  return Records().size();
}

void LogCapture::ExpectMessages(const std::vector<std::string>& messages) const {
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_NE(records[i].find(messages[i]), std::string::npos)
        << "record " << records[i] << " lacks " << messages[i];
  }
}

}  // namespace test_support
