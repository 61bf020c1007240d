// Test helpers for building and comparing small file trees in a scoped
// temporary directory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace updater::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/updater-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Test-side removal, independent of the code under test.
  static void RemoveTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      ::chmod(path.c_str(), 0700);
      if (DIR* dir = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
          }
        }
        ::closedir(dir);
        for (const auto& n : names) RemoveTree(path + "/" + n);
      }
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }

 private:
  std::string path_;
};

// Sets the file-creation mask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

inline void MakeDir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

inline std::string ReadFile(const std::string& path) {
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<open " + path + ": " + std::strerror(errno) + ">";
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return content;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One line per entry, in byte order: relative path, kind, permission bits
// and the content or link text. Two trees with equal snapshots have the same
// entries, kinds, modes, contents and link targets.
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
    out.push_back(rel + " file " + mode + " " + ReadFile(path));
  } else if (S_ISDIR(st.st_mode)) {
    out.push_back(rel + " dir " + mode);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          names.emplace_back(e->d_name);
        }
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) SnapshotInto(path + "/" + n, rel + "/" + n, out, clear_bits);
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
  DIR* dir = ::opendir(path.c_str());
  ASSERT_NE(dir, nullptr) << path;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  for (const auto& n : names) ChownTree(path + "/" + n, uid, gid);
}

// A small application bundle like the ones disk images carry; `tag` goes
// into the contents so two bundles differ.
inline void MakeBundle(const std::string& app, const std::string& tag) {
  MakeDir(app);
  MakeDir(app + "/Contents");
  WriteFile(app + "/Contents/Info.plist", "<plist>" + tag + "</plist>\n");
  MakeDir(app + "/Contents/MacOS");
  WriteFile(app + "/Contents/MacOS/App", "#!/bin/sh\necho " + tag + "\n", 0755);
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

}  // namespace updater::testing
