#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "fs/testing/tree.h"
#include "fs/testing/umask.h"
#include "logger/testing/log_capture.h"
#include "steps.h"
#include "sys/eintr.h"
#include "sys/unique_fd.h"

extern char** environ;

namespace updater {
namespace {

using namespace fs::testing;
using namespace logger::testing;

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

// After a copy that failed: the installed app back at its path, the same
// directory with the same contents, nothing else left beside it, and the
// records of the way back.
void ExpectPutBack(const Bundles& s, const std::vector<std::string>& before, ino_t inode,
                   const LogCapture& log) {
  EXPECT_EQ(Snapshot(s.app), before);
  EXPECT_EQ(InodeOf(s.app), inode);
  EXPECT_FALSE(Exists(s.backup));
  EXPECT_EQ(ListDir(s.tmp / "apps"), std::vector<std::string>{"App.app"});
  log.ExpectMessages({"Replacing " + s.app + " with " + s.new_app,
                      "Creating backup at: " + s.backup, "Copying new app...",
                      "Copy failed, restoring backup..."});
}

TEST(ReplaceApp, InstallsTheNewBundleAndDropsTheBackup) {
  ScopedUmask mask(022);
  Bundles s;
  LogCapture log;

  errors::Status st = replaceApp(s.new_app, s.app, sys::StopCheck);

  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(Snapshot(s.app), Snapshot(s.new_app, 022));
  EXPECT_FALSE(Exists(s.backup));
  log.ExpectMessages({"Replacing " + s.app + " with " + s.new_app,
                      "Creating backup at: " + s.backup, "Copying new app...", "Removing backup...",
                      "App replaced successfully"});
}

TEST(ReplaceApp, BackupRenameFailuresChangeNothing) {
  enum class AtBackup { kNothing, kEmptyDir, kFile, kLink };
  struct Case {
    const char* name;
    AtBackup at_backup;
    bool trailing_slash;
    bool app_in_one_file;  // a partial program at the app path, as a killed run leaves it
    const char* reason;
  } cases[] = {
      // rename(2) would replace an empty directory, a file or a link; the
      // backup never does.
      {"empty directory at the backup path", AtBackup::kEmptyDir, false, false, "file exists"},
      {"file at the backup path", AtBackup::kFile, false, false, "file exists"},
      {"link at the backup path", AtBackup::kLink, false, false, "file exists"},
      {"whole program at the backup path of a partial one", AtBackup::kFile, false, true,
       "file exists"},
      {"target path ending in a separator", AtBackup::kNothing, true, false, "invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundles s;
    const std::string app = c.trailing_slash ? s.app + "/" : s.app;
    if (c.app_in_one_file) {
      RemoveTree(s.app);
      WriteFile(s.app, std::string(100, 'p'), 0755);
    }
    switch (c.at_backup) {
      case AtBackup::kNothing:
        break;
      case AtBackup::kEmptyDir:
        MakeDir(s.backup);
        break;
      case AtBackup::kFile:
        WriteFile(s.backup, "#!/bin/sh\necho the whole installed program\n", 0755);
        break;
      case AtBackup::kLink:
        MakeLink("/nonexistent/target", s.backup);
        break;
    }
    const auto before = Snapshot(s.tmp.path());

    errors::Status st = replaceApp(s.new_app, app, sys::StopCheck);

    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(),
              "failed to backup old app: rename " + app + " " + app + ".backup: " + c.reason);
    EXPECT_EQ(Snapshot(s.tmp.path()), before);
  }
}

TEST(ReplaceApp, ReplacementThatLeavesNoAppChangesNothing) {
  struct Case {
    const char* name;
    void (*make)(const std::string& new_app, const std::string& app);
    const char* kind;
  } cases[] = {
      {"link into the volume",
       [](const std::string& new_app, const std::string&) {
         MakeBundle(new_app + ".real", "new");
         MakeLink("App.app.real", new_app);
       },
       "a symbolic link"},
      {"link to the app path itself",
       [](const std::string& new_app, const std::string& app) { MakeLink(app, new_app); },
       "a symbolic link"},
      {"named pipe",
       [](const std::string& new_app, const std::string&) {
         ASSERT_EQ(::mkfifo(new_app.c_str(), 0644), 0);
       },
       "a named pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    MakeDir(tmp / "apps");
    MakeDir(tmp / "vol");
    const std::string app = tmp / "apps/App.app";
    const std::string new_app = tmp / "vol/App.app";
    MakeBundle(app, "old");
    c.make(new_app, app);
    const auto before = Snapshot(tmp.path());
    const ino_t inode = InodeOf(app);
    LogCapture log;

    errors::Status st = replaceApp(new_app, app, sys::StopCheck);

    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "new app " + new_app + " is " + c.kind);
    EXPECT_EQ(Snapshot(tmp.path()), before);
    EXPECT_EQ(InodeOf(app), inode);
    log.ExpectMessages({"Replacing " + app + " with " + new_app});
  }
}

TEST(ReplaceApp, ProgramInOneFileIsReplacedByTheNewFile) {
  ScopedUmask mask(022);
  ScopedTempDir tmp;
  MakeDir(tmp / "vol");
  const std::string tool = tmp / "tool";
  WriteFile(tool, "#!/bin/sh\necho old\n", 0755);
  WriteFile(tmp / "vol/Tool.app", "#!/bin/sh\necho new\n", 0750);

  errors::Status st = replaceApp(tmp / "vol/Tool.app", tool, sys::StopCheck);

  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(ReadFile(tool), "#!/bin/sh\necho new\n");
  EXPECT_EQ(ModeOf(tool), 0750u);
  EXPECT_FALSE(Exists(tool + ".backup"));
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

  errors::Status st = replaceApp(tmp / "New.app", tmp / "apps/link/../App.app", sys::StopCheck);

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

  errors::Status st = replaceApp(s.new_app, s.app, sys::StopCheck);

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to copy new app: copy " + s.new_app +
                                      "/Contents/Resources/pipes/fifo: not a regular file");
  ExpectPutBack(s, before, inode, log);
}

TEST(ReplaceApp, FailedCopyOfAnAppWithALongNameStillPutsItBack) {
  // The backup's name fits, but the one beside it that the partial copy is
  // moved to would not: the partial copy is removed in place instead.
  ScopedTempDir tmp;
  MakeDir(tmp / "apps");
  const std::string app = tmp / ("apps/" + std::string(NAME_MAX - 14, 'L') + ".app");
  MakeBundle(app, "old");
  MakeBundle(tmp / "New.app", "new");
  MakeDir(tmp / "New.app/Contents/Resources/pipes");
  ASSERT_EQ(::mkfifo((tmp / "New.app/Contents/Resources/pipes/fifo").c_str(), 0644), 0);
  const auto before = Snapshot(app);
  const ino_t inode = InodeOf(app);

  errors::Status st = replaceApp(tmp / "New.app", app, sys::StopCheck);

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(Snapshot(app), before);
  EXPECT_EQ(InodeOf(app), inode);
  EXPECT_EQ(ListDir(tmp / "apps"), std::vector<std::string>{app.substr(app.rfind('/') + 1)});
}

TEST(ReplaceApp, StopCheckThatSaysStopEndsTheCopyAndPutsTheInstalledAppBack) {
  Bundles s;
  const auto before = Snapshot(s.app);
  const ino_t inode = InodeOf(s.app);
  // Says stop once part of the new tree is in place.
  int asked = 0;
  const fs::StopCheck stop = [&]() -> errors::Status {
    if (++asked < 4) return errors::Ok();
    return errors::Error("stopped by the test", errors::Kind::kStopped);
  };
  LogCapture log;

  errors::Status st = replaceApp(s.new_app, s.app, stop);

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to copy new app: stopped by the test");
  EXPECT_EQ(st.error().kind(), errors::Kind::kStopped);
  EXPECT_EQ(asked, 4);
  ExpectPutBack(s, before, inode, log);
}

#ifdef __linux__
// A file system mounted for this test alone: the process moves to a mount
// namespace of its own first, so nothing outside sees it even if the test
// ends early.
class PrivateMount {
 public:
  PrivateMount(const std::string& type, const std::string& at) : at_(at) {
    mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(type.c_str(), at.c_str(), type.c_str(), 0, nullptr) == 0;
  }
  ~PrivateMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST(ReplaceApp, DestinationThatCannotTakeTheAttributesPutsTheInstalledAppBack) {
  // An app whose signature could not go with it must not be installed.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  ScopedTempDir tmp;
  MakeDir(tmp / "apps");
  MakeDir(tmp / "vol");
  PrivateMount ramfs("ramfs", tmp / "apps");  // keeps no extended attributes
  ASSERT_TRUE(ramfs.mounted()) << std::strerror(errno);
  const std::string app = tmp / "apps/App.app";
  const std::string new_app = tmp / "vol/App.app";
  MakeDir(app);
  WriteFile(app + "/old", "the installed app");
  MakeDir(new_app);
  WriteFile(new_app + "/script", "#!/bin/sh\n", 0755);
  SetXattr(new_app + "/script", "user.cs.CodeSignature", "signed");
  const auto before = Snapshot(app);
  const ino_t inode = InodeOf(app);

  errors::Status st = replaceApp(new_app, app, sys::StopCheck);

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to copy new app: setxattr " + app +
                                      "/script user.cs.CodeSignature: operation not supported");
  EXPECT_EQ(Snapshot(app), before);
  EXPECT_EQ(InodeOf(app), inode);
  EXPECT_EQ(ListDir(tmp / "apps"), std::vector<std::string>{"App.app"});
}
#endif

// The replace step in a process of its own, its output in tmp/driver.out.
struct DriverRun {
  int status = -1;
  std::string output;
};

// Starts it, as an unprivileged user when asked (root would get past the
// permissions some tests are about), with no signal blocked; -1 on failure.
pid_t StartDriver(const ScopedTempDir& tmp, const std::string& new_app, const std::string& app,
                  bool unprivileged) {
  std::vector<std::string> args;
  if (unprivileged && ::geteuid() == 0) {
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
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawnp " << argv[0] << ": " << rc;
    return -1;
  }
  return pid;
}

DriverRun FinishDriver(const ScopedTempDir& tmp, pid_t pid) {
  DriverRun run;
  int wstatus;
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  }
  const std::string out = tmp / "driver.out";
  run.output = ReadFile(out);
  ::unlink(out.c_str());
  return run;
}

DriverRun RunUnprivileged(const ScopedTempDir& tmp, const std::string& new_app,
                          const std::string& app) {
  return FinishDriver(tmp, StartDriver(tmp, new_app, app, true));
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

TEST(ReplaceAppUnprivileged, EntriesWithoutOwnerWriteInstallWithTheirAttributes) {
  ScopedUmask mask(022);
  Bundles s;
  for (const std::string& app : {s.app, s.new_app}) {
    MakeDir(app + "/Contents/Locked");
    MakeDir(app + "/Contents/Locked/Inner");
    WriteFile(app + "/Contents/Locked/Inner/file", "locked " + app);
    // Setting an attribute takes write permission on the entry itself.
    WriteFile(app + "/Contents/Locked/script", "#!/bin/sh\n", 0555);
    SetXattr(app + "/Contents/Locked/script", "user.cs.CodeSignature", "signed " + app);
    SetXattr(app + "/Contents/Locked/Inner", "user.folder", "inner " + app);
    ASSERT_EQ(::chmod((app + "/Contents/Locked/Inner").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((app + "/Contents/Locked").c_str(), 0555), 0);
  }
  HandOver(s);

  DriverRun run = RunUnprivileged(s.tmp, s.new_app, s.app);

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Snapshot(s.app), Snapshot(s.new_app, 022));
  EXPECT_EQ(ModeOf(s.app + "/Contents/Locked"), 0555u);
  EXPECT_EQ(ModeOf(s.app + "/Contents/Locked/Inner"), 0500u);
  EXPECT_EQ(ModeOf(s.app + "/Contents/Locked/script"), 0555u);
  EXPECT_EQ(XattrsOf(s.app + "/Contents/Locked/script"),
            XattrsOf(s.new_app + "/Contents/Locked/script"));
  EXPECT_NE(XattrsOf(s.app + "/Contents/Locked/script"), "");
  EXPECT_EQ(ReadFile(s.app + "/Contents/Locked/Inner/file"), "locked " + s.new_app);
  // The old bundle held locked directories too, and is gone all the same.
  EXPECT_FALSE(Exists(s.backup));
}

TEST(ReplaceAppUnprivileged, AppFolderThatMayBeWrittenButNotListedTakesTheUpdate) {
  // The rename and the copy need only write and search permission on the
  // folder, and so does the flush of what the copy wrote.
  ScopedUmask mask(022);
  for (const char* kind : {"bundle", "program in one file"}) {
    SCOPED_TRACE(kind);
    Bundles s;
    if (std::string(kind) != "bundle") {
      RemoveTree(s.app);
      RemoveTree(s.new_app);
      WriteFile(s.app, "#!/bin/sh\necho old\n", 0755);
      WriteFile(s.new_app, "#!/bin/sh\necho new\n", 0750);
    }
    HandOver(s);
    ASSERT_EQ(::chmod((s.tmp / "apps").c_str(), 0311), 0);

    DriverRun run = RunUnprivileged(s.tmp, s.new_app, s.app);

    ASSERT_EQ(::chmod((s.tmp / "apps").c_str(), 0755), 0);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Snapshot(s.app), Snapshot(s.new_app, 022));
    EXPECT_FALSE(Exists(s.backup));
  }
}

#ifdef __linux__
// The kernel holds the copy's open of a file of the new bundle until the test
// answers (a permission event of fanotify, which needs root): the stop request
// arrives at a known point, with part of the new tree in place.
TEST(ReplaceAppStopRequest, StopMidCopyPutsTheInstalledAppBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "holding an open needs root";
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    const std::string name = sig == SIGHUP ? "SIGHUP" : sig == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    Bundles s;
    const std::string held = s.new_app + "/Contents/zz-held";  // the last entry copied
    WriteFile(held, "held back");
    const auto before = Snapshot(s.app);
    const ino_t inode = InodeOf(s.app);
    sys::UniqueFd watch(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
    ASSERT_TRUE(watch.valid()) << std::strerror(errno);
    ASSERT_EQ(::fanotify_mark(watch.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, held.c_str()), 0)
        << std::strerror(errno);

    const pid_t pid = StartDriver(s.tmp, s.new_app, s.app, false);
    ASSERT_GT(pid, 0);
    // Ends when the open is held, or when the driver ends without one.
    sys::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    struct pollfd waits[2] = {{watch.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
    sys::RetryOnEintr([&] { return ::poll(waits, 2, -1); });
    fanotify_event_metadata event{};
    const bool held_open = (waits[0].revents & POLLIN) != 0 &&
                           ::read(watch.get(), &event, sizeof event) == sizeof event;
    EXPECT_TRUE(held_open) << "the copy ended before it opened " << held;
    EXPECT_EQ(ReadFile(s.app + "/Contents/Info.plist"), "<plist>new</plist>\n");
    ::kill(pid, sig);
    if (held_open) {
      fanotify_response allow{event.fd, FAN_ALLOW};
      EXPECT_EQ(::write(watch.get(), &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
      ::close(event.fd);
    }
    const DriverRun run = FinishDriver(s.tmp, pid);

    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.ends_with("\nfailed to copy new app: stopped by " + name + "\n"))
        << run.output;
    EXPECT_EQ(Snapshot(s.app), before);
    EXPECT_EQ(InodeOf(s.app), inode);
    EXPECT_EQ(ListDir(s.tmp / "apps"), std::vector<std::string>{"App.app"});
  }
}
#endif

}  // namespace
}  // namespace updater
