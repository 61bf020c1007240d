// Test helpers for building, comparing and handing over small file trees,
// on the file helpers (files.h).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fs/testing/files.h"

namespace fs::testing {

// Sets the extended attribute `name` of `path` itself (never of a link's
// target) to `value`.
inline void SetXattr(const std::string& path, const std::string& name, const std::string& value) {
#if defined(__APPLE__)
  int rc = ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW);
#else
  int rc = ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
#endif
  ASSERT_EQ(rc, 0) << "setxattr " << path << " " << name << ": " << std::strerror(errno);
}

// The "user." extended attributes of `path` itself, sorted by name, each as
// " NAME=VALUE" with the value's bytes in hexadecimal; "" when it has none.
inline std::string XattrsOf(const std::string& path) {
  auto list = [&](char* buf, size_t size) {
#if defined(__APPLE__)
    return ::listxattr(path.c_str(), buf, size, XATTR_NOFOLLOW);
#else
    return ::llistxattr(path.c_str(), buf, size);
#endif
  };
  auto get = [&](const std::string& name, char* buf, size_t size) {
#if defined(__APPLE__)
    return ::getxattr(path.c_str(), name.c_str(), buf, size, 0, XATTR_NOFOLLOW);
#else
    return ::lgetxattr(path.c_str(), name.c_str(), buf, size);
#endif
  };
  std::string names(65536, '\0');
  ssize_t n = list(names.data(), names.size());
  if (n <= 0) return "";
  names.resize(static_cast<size_t>(n));
  std::vector<std::string> found;
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const std::string name(names.c_str() + at);
    if (name.rfind("user.", 0) != 0) continue;
    std::string value(65536, '\0');
    ssize_t len = get(name, value.data(), value.size());
    std::string text = " " + name + "=";
    if (len < 0) {
      text += std::string("<") + std::strerror(errno) + ">";
    } else {
      for (ssize_t i = 0; i < len; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(value[i]));
        text += hex;
      }
    }
    found.push_back(text);
  }
  std::sort(found.begin(), found.end());
  std::string out;
  for (const auto& f : found) out += f;
  return out;
}

// One line per entry, in byte order: relative path, kind, permission bits,
// the content or link text, and the extended attributes of a file or
// directory. Two trees with equal snapshots have the same entries, kinds,
// modes, contents, attributes and link targets.
inline void SnapshotInto(const std::string& path, const std::string& rel,
                         std::vector<std::string>& out, mode_t clear_bits) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    out.push_back(rel + " missing");
    return;
  }
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777 & ~clear_bits);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    out.push_back(rel + " link -> " + std::string(target, n < 0 ? 0 : static_cast<size_t>(n)));
  } else if (S_ISREG(st.st_mode)) {
    out.push_back(rel + " file " + mode + " " + ReadFile(path) + XattrsOf(path));
  } else if (S_ISDIR(st.st_mode)) {
    out.push_back(rel + " dir " + mode + XattrsOf(path));
    for (const auto& n : ListDir(path))
      SnapshotInto(path + "/" + n, rel + "/" + n, out, clear_bits);
  } else {
    out.push_back(rel + " other");
  }
}

// `clear_bits` are taken out of every mode, to state what a copy under a
// file-creation mask should give.
inline std::vector<std::string> Snapshot(const std::string& path, mode_t clear_bits = 0) {
  std::vector<std::string> out;
  SnapshotInto(path, ".", out, clear_bits);
  return out;
}

// Gives `path` and everything below it to `uid`:`gid`, links themselves
// rather than their targets.
inline void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path << ": " << std::strerror(errno);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ASSERT_EQ(::access(path.c_str(), R_OK | X_OK), 0) << path << ": " << std::strerror(errno);
  for (const auto& n : ListDir(path)) ChownTree(path + "/" + n, uid, gid);
}

// A small application bundle like the ones disk images carry; `tag` goes
// into the contents so two bundles differ.
inline void MakeBundle(const std::string& app, const std::string& tag) {
  MakeDir(app);
  // Where a signed bundle keeps the signatures of its scripts and the like:
  // binary values, NUL bytes and empty ones included.
  SetXattr(app, "user.bundle", std::string("root\0", 5) + tag);
  MakeDir(app + "/Contents");
  WriteFile(app + "/Contents/Info.plist", "<plist>" + tag + "</plist>\n");
  MakeDir(app + "/Contents/MacOS");
  WriteFile(app + "/Contents/MacOS/App", "#!/bin/sh\necho " + tag + "\n", 0755);
  SetXattr(app + "/Contents/MacOS/App", "user.cs.CodeDirectory",
           std::string("\xfa\xde\x0c\x02\0\0", 6) + std::string(1024, 'c') + tag);
  SetXattr(app + "/Contents/MacOS/App", "user.cs.CodeRequirements", "");
  SetXattr(app + "/Contents/MacOS", "user.folder", tag);
  WriteFile(app + "/Contents/MacOS/helper", "helper " + tag, 04755);
  const std::string fw = app + "/Contents/Frameworks/Core.framework";
  MakeDir(app + "/Contents/Frameworks");
  MakeDir(fw);
  MakeDir(fw + "/Versions");
  MakeDir(fw + "/Versions/A");
  WriteFile(fw + "/Versions/A/Core", "core " + tag, 0755);
  MakeDir(fw + "/Versions/A/Resources");
  WriteFile(fw + "/Versions/A/Resources/Info.plist", "core plist " + tag);
  MakeLink("A", fw + "/Versions/Current");
  MakeLink("Versions/Current/Core", fw + "/Core");
  MakeLink("Versions/Current/Resources", fw + "/Resources");
  const std::string res = app + "/Contents/Resources";
  MakeDir(res);
  WriteFile(res + "/B", "upper " + tag);
  WriteFile(res + "/a", "lower " + tag);
  WriteFile(res + "/shared.txt", "everyone " + tag, 0666);
  WriteFile(res + "/private.key", "secret " + tag, 0600);
  MakeDir(res + "/Empty", 0750);
  MakeDir(res + "/tmp", 01777);
  MakeLink("/Volumes/Updater/App.app/Contents/Resources/a", res + "/volume-link");
}

}  // namespace fs::testing
