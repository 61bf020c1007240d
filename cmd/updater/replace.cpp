#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "copy_tree.h"
#include "logger/logger.h"
#include "remove_all.h"
#include "steps.h"

namespace updater {
namespace {

// rename(2), except that a directory at `to` is never replaced (on most
// systems an empty one would be). The check and the rename are two calls, so
// a directory made in between could still be replaced; nothing else touches
// these paths while the update runs.
errors::Status RenameKeepingDirs(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return errors::SysError("rename", from, to, EEXIST);
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return errors::SysError("rename", from, to, errno);
  }
  return errors::Ok();
}

}  // namespace

errors::Status replaceApp(const std::string& new_app_path, const std::string& app_path) {
  logger::LogInfo("Replacing {} with {}", app_path, new_app_path);
  const std::string backup_path = app_path + ".backup";
  logger::LogInfo("Creating backup at: {}", backup_path);
  if (auto moved = RenameKeepingDirs(app_path, backup_path); !moved) {
    return errors::Error::Wrap("failed to backup old app", moved.error());
  }

  logger::LogInfo("Copying new app...");
  if (auto copied = copyDir(new_app_path, app_path); !copied) {
    logger::LogInfo("Copy failed, restoring backup...");
    RemoveAll(app_path);
    (void)RenameKeepingDirs(backup_path, app_path);
    return errors::Error::Wrap("failed to copy new app", copied.error());
  }

  logger::LogInfo("Removing backup...");
  RemoveAll(backup_path);
  logger::LogInfo("App replaced successfully");
  return errors::Ok();
}

}  // namespace updater
