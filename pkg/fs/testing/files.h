// File helpers for tests that work apart from the code under test: they
// create, read, list and remove files with plain system calls.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs::testing {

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
// Expects the permission bits of each path to be the mode beside it.
void ExpectModes(const std::vector<std::pair<std::string, mode_t>>& want);
// The content of `path` once it exists, or nullopt after `limit`.
std::optional<std::string> PollForFile(const std::string& path,
                                       std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace fs::testing
