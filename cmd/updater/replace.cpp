#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fs/copy_tree.h"
#include "fs/path.h"
#include "fs/remove_all.h"
#include "fs/rename_no_replace.h"
#include "logger/logger.h"
#include "steps.h"

namespace updater {
namespace {

// What stands at the new app's path, when it cannot be installed: a link
// would dangle (or point at the app path itself) once the volume is
// detached, and a pipe, socket or device holds no app. Null for a directory
// (a bundle) or a regular file (a program in one file).
const char* UninstallableKind(mode_t mode) {
  if (S_ISDIR(mode) || S_ISREG(mode)) return nullptr;
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "neither a directory nor a regular file";
}

// Refuses a new app that would leave no app behind, before anything is
// touched.
errors::Status CheckNewApp(const std::string& new_app_path) {
  struct stat st;
  if (::lstat(new_app_path.c_str(), &st) != 0) {
    return errors::SysError("lstat", new_app_path, errno);
  }
  if (const char* kind = UninstallableKind(st.st_mode)) {
    return errors::Error("new app " + new_app_path + " is " + kind);
  }
  return errors::Ok();
}

// Puts the installed app back after a failed copy. Each move is one rename,
// in this order: the partial copy into a new directory beside the app path,
// the backup to the app path, and only then is the partial copy removed, so
// that a process killed on the way leaves the installed app whole at one of
// its two paths and never waits on a long removal to get it back.
void RestoreBackup(const std::string& app_path, const std::string& backup_path) {
  std::string aside = app_path + ".partial-XXXXXX";
  const bool made = ::mkdtemp(aside.data()) != nullptr;
  const std::string partial = aside + "/" + std::string(fs::BaseName(app_path));
  // The copy may have stopped before it made anything at the app path.
  if (!made || (std::rename(app_path.c_str(), partial.c_str()) != 0 && errno != ENOENT)) {
    fs::RemoveAll(app_path);  // no way to move it: make room the slow way
  }
  (void)fs::RenameNoReplace(backup_path, app_path);
  if (made) fs::RemoveAll(aside);
}

}  // namespace

errors::Status replaceApp(const std::string& new_app_path, const std::string& app_path,
                          const fs::StopCheck& stop) {
  logger::LogInfo("Replacing {} with {}", app_path, new_app_path);
  if (auto checked = CheckNewApp(new_app_path); !checked.ok()) return checked;
  const std::string backup_path = app_path + ".backup";
  logger::LogInfo("Creating backup at: {}", backup_path);
  // Whatever stands at the backup path stays: a file there may be the only
  // whole copy of the app, left by a run killed during its copy.
  if (auto moved = fs::RenameNoReplace(app_path, backup_path); !moved.ok()) {
    return errors::Error::Wrap("failed to backup old app", moved.error());
  }

  logger::LogInfo("Copying new app...");
  if (auto copied = fs::copyDir(new_app_path, app_path, stop); !copied.ok()) {
    logger::LogInfo("Copy failed, restoring backup...");
    RestoreBackup(app_path, backup_path);
    return errors::Error::Wrap("failed to copy new app", copied.error());
  }

  logger::LogInfo("Removing backup...");
  fs::RemoveAll(backup_path);
  logger::LogInfo("App replaced successfully");
  return errors::Ok();
}

}  // namespace updater
