#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "steps.h"
#include "test_tree.h"

extern char** environ;

namespace updater {
namespace {

using test_support::ChownTree;
using test_support::Exists;
using test_support::LogCapture;
using test_support::MakeBundle;
using test_support::MakeDir;
using test_support::MakeLink;
using test_support::ModeOf;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::ScopedUmask;
using test_support::Snapshot;
using test_support::WriteFile;

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An installed bundle at tmp/apps/App.app and a replacement at
// tmp/vol/App.app, as on a mounted image.
struct Bundles {
  ScopedTempDir tmp;
  std::string app = tmp / "apps/App.app";
  std::string backup = app + ".backup";
  std::string new_app = tmp / "vol/App.app";

  Bundles() {
    MakeDir(tmp / "apps");
    MakeDir(tmp / "vol");
    MakeBundle(app, "old");
    MakeBundle(new_app, "new");
  }
};

TEST(ReplaceApp, InstallsTheNewBundleAndDropsTheBackup) {
  ScopedUmask mask(022);
  Bundles s;
  LogCapture log;

  errors::Status st = replaceApp(s.new_app, s.app);

  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(Snapshot(s.app), Snapshot(s.new_app, 022));
  EXPECT_FALSE(Exists(s.backup));
  log.ExpectMessages({"Replacing " + s.app + " with " + s.new_app,
                      "Creating backup at: " + s.backup, "Copying new app...",
                      "Removing backup...", "App replaced successfully"});
}

TEST(ReplaceApp, BackupRenameFailuresChangeNothing) {
  struct Case {
    const char* name;
    bool trailing_slash;
    const char* reason;
  } cases[] = {
      // rename(2) would replace an empty directory; the backup never does.
      {"empty directory at the backup path", false, "file exists"},
      {"target path ending in a separator", true, "invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundles s;
    const std::string app = c.trailing_slash ? s.app + "/" : s.app;
    if (!c.trailing_slash) MakeDir(s.backup);
    const auto before = Snapshot(s.tmp.path());

    errors::Status st = replaceApp(s.new_app, app);

    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "failed to backup old app: rename " + app + " " + app +
                                        ".backup: " + c.reason);
    EXPECT_EQ(Snapshot(s.tmp.path()), before);
  }
}

TEST(ReplaceApp, ReplacementOfAnotherKind) {
  ScopedUmask mask(022);
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  } cases[] = {
      {"symbolic link", [](const std::string& p) { MakeLink("../Other.app", p); }},
      {"regular file", [](const std::string& p) { WriteFile(p, "a single file", 0750); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    MakeDir(tmp / "apps");
    MakeBundle(tmp / "apps/App.app", "old");
    c.make(tmp / "New.app");

    errors::Status st = replaceApp(tmp / "New.app", tmp / "apps/App.app");

    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(Snapshot(tmp / "apps/App.app"), Snapshot(tmp / "New.app"));
    EXPECT_FALSE(Exists(tmp / "apps/App.app.backup"));
  }
}

TEST(ReplaceApp, PathThroughALinkAndDotDotIsReplacedWhereTheSystemFindsIt) {
  // "apps/link/../App.app" names other/App.app to the system, but apps/App.app
  // once cleaned as text: the copy must go where the backup came from.
  ScopedUmask mask(022);
  ScopedTempDir tmp;
  MakeDir(tmp / "apps");
  MakeDir(tmp / "other");
  MakeDir(tmp / "other/deeper");
  MakeLink(tmp / "other/deeper", tmp / "apps/link");
  MakeBundle(tmp / "other/App.app", "old");
  MakeDir(tmp / "apps/App.app");
  WriteFile(tmp / "apps/App.app/unrelated", "keep me", 0644);
  MakeBundle(tmp / "New.app", "new");
  const auto unrelated = Snapshot(tmp / "apps/App.app");

  errors::Status st = replaceApp(tmp / "New.app", tmp / "apps/link/../App.app");

  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(Snapshot(tmp / "other/App.app"), Snapshot(tmp / "New.app", 022));
  EXPECT_FALSE(Exists(tmp / "other/App.app.backup"));
  EXPECT_EQ(Snapshot(tmp / "apps/App.app"), unrelated);
}

TEST(ReplaceApp, FailedCopyPutsTheInstalledAppBack) {
  Bundles s;
  // Fails late in the walk, after a good part of the tree is in place.
  MakeDir(s.new_app + "/Contents/Resources/pipes");
  ASSERT_EQ(::mkfifo((s.new_app + "/Contents/Resources/pipes/fifo").c_str(), 0644), 0);
  const auto before = Snapshot(s.app);
  const ino_t inode = InodeOf(s.app);
  LogCapture log;

  errors::Status st = replaceApp(s.new_app, s.app);

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to copy new app: copy " + s.new_app +
                                      "/Contents/Resources/pipes/fifo: not a regular file");
  EXPECT_EQ(Snapshot(s.app), before);
  EXPECT_EQ(InodeOf(s.app), inode);
  EXPECT_FALSE(Exists(s.backup));
  log.ExpectMessages({"Replacing " + s.app + " with " + s.new_app,
                      "Creating backup at: " + s.backup, "Copying new app...",
                      "Copy failed, restoring backup..."});
}

// Runs the replace step in its own process as an unprivileged user (root
// would get past the permissions these tests are about).
struct DriverRun {
  int status = -1;
  std::string output;
};

DriverRun RunUnprivileged(const ScopedTempDir& tmp, const std::string& new_app, const std::string& app) {
  std::vector<std::string> args;
  if (::geteuid() == 0) {
    args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  args.insert(args.end(), {REPLACE_APP_DRIVER, new_app, app});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string out = tmp / "driver.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  DriverRun run;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawnp " << argv[0] << ": " << rc;
    return run;
  }
  int wstatus;
  if (::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.output = ReadFile(out);
  ::unlink(out.c_str());
  return run;
}

// Everything belongs to the unprivileged user, as a mounted image's files
// appear to belong to the user who attached it.
void HandOver(Bundles& s) {
  if (::geteuid() != 0) return;
  ChownTree(s.tmp.path(), 65534, 65534);
}

TEST(ReplaceAppUnprivileged, FailureDeepInTheTreeRollsBack) {
  ScopedUmask mask(022);
  Bundles s;
  // Completed, locked directories in the partial copy must go in the rollback.
  MakeDir(s.new_app + "/Contents/A_locked");
  WriteFile(s.new_app + "/Contents/A_locked/file", "in a locked directory");
  ASSERT_EQ(::chmod((s.new_app + "/Contents/A_locked").c_str(), 0555), 0);
  MakeDir(s.new_app + "/Contents/Z");
  MakeDir(s.new_app + "/Contents/Z/deep");
  WriteFile(s.new_app + "/Contents/Z/deep/secret", "unreadable", 0000);
  HandOver(s);
  if (::geteuid() == 0) ChownTree(s.new_app + "/Contents/Z/deep/secret", 0, 0);
  const auto before = Snapshot(s.app);
  const ino_t inode = InodeOf(s.app);

  DriverRun run = RunUnprivileged(s.tmp, s.new_app, s.app);

  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Copy failed, restoring backup..."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("failed to copy new app: open " + s.new_app +
                            "/Contents/Z/deep/secret: permission denied\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Snapshot(s.app), before);
  EXPECT_EQ(InodeOf(s.app), inode);
  EXPECT_FALSE(Exists(s.backup));
}

TEST(ReplaceAppUnprivileged, DirectoryWithoutOwnerWriteInstalls) {
  ScopedUmask mask(022);
  Bundles s;
  for (const std::string& app : {s.app, s.new_app}) {
    MakeDir(app + "/Contents/Locked");
    MakeDir(app + "/Contents/Locked/Inner");
    WriteFile(app + "/Contents/Locked/Inner/file", "locked " + app);
    ASSERT_EQ(::chmod((app + "/Contents/Locked/Inner").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((app + "/Contents/Locked").c_str(), 0555), 0);
  }
  HandOver(s);

  DriverRun run = RunUnprivileged(s.tmp, s.new_app, s.app);

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Snapshot(s.app), Snapshot(s.new_app, 022));
  EXPECT_EQ(ModeOf(s.app + "/Contents/Locked"), 0555u);
  EXPECT_EQ(ModeOf(s.app + "/Contents/Locked/Inner"), 0500u);
  EXPECT_EQ(ReadFile(s.app + "/Contents/Locked/Inner/file"), "locked " + s.new_app);
  // The old bundle held locked directories too, and is gone all the same.
  EXPECT_FALSE(Exists(s.backup));
}

}  // namespace
}  // namespace updater
