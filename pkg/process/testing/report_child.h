// Helpers for the tests that start the report child (report_child.cpp):
// where it is, copies of it, and the report it writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace process::testing {

// The report child, built beside the tests.
inline const std::string kChildPath = REPORT_CHILD;

// A copy of the report child at `path`, executable.
inline void CopyChild(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(kChildPath, path, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

// What the report child saw.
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

}  // namespace process::testing
