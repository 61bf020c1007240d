#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "errors/testing/error_text.h"
#include "fs/read_dir.h"
#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "logger/testing/log_capture.h"
#include "process/process.h"
#include "process/testing/hang_watch.h"
#include "steps.h"
#include "sys/testing/env.h"

namespace updater {
namespace {

namespace stdfs = std::filesystem;
using namespace errors::testing;
using namespace fs::testing;
using namespace logger::testing;
using namespace process::testing;
using namespace sys::testing;

// ---- the search, on plain directories --------------------------------------

enum class Kind { kDir, kFile, kLink };

TEST(FindAppInDMG, TakesFirstNameEndingInAppByByteOrder) {
  struct Entry {
    const char* name;
    Kind kind;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* want;  // the chosen name, or the whole error text
    bool ok;
  } cases[] = {
      {"capital letters sort first",
       {{"alpha.app", Kind::kDir}, {"Zeta.app", Kind::kDir}},
       "Zeta.app",
       true},
      {"case-different suffix skipped",
       {{"Applications", Kind::kLink}, {"Tool.APP", Kind::kDir}, {"readme.txt", Kind::kFile}},
       "no .app bundle found in DMG",
       false},
      {"regular file chosen",
       {{"Setup.app", Kind::kFile}, {"readme.txt", Kind::kFile}},
       "Setup.app",
       true},
      {"dangling link chosen",
       {{"Link.app", Kind::kLink}, {"Real.app", Kind::kDir}},
       "Link.app",
       true},
      {"hidden name sorts before letters",
       {{"A.app", Kind::kDir}, {".app", Kind::kDir}},
       ".app",
       true},
      {"suffix must end the name",
       {{"App.app.zip", Kind::kFile}, {"app", Kind::kDir}},
       "no .app bundle found in DMG",
       false},
      {"empty volume", {}, "no .app bundle found in DMG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const Entry& e : c.entries) {
      stdfs::path path = stdfs::path(dir.path()) / e.name;
      switch (e.kind) {
        case Kind::kDir:
          stdfs::create_directory(path);
          break;
        case Kind::kFile:
          WriteFile(path, "x", 0644);
          break;
        case Kind::kLink:
          stdfs::create_symlink("/nonexistent/target", path);
          break;
      }
    }
    errors::Result<std::string> got = findAppInDMG(dir.path());
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), dir.path() + "/" + c.want);
    } else {
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(FindAppInDMG, JoinsMountPointAndNameCleanly) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  stdfs::create_directory(stdfs::path(dir.path()) / "New.app");
  errors::Result<std::string> got = findAppInDMG(dir.path() + "/./");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value(), dir.path() + "/New.app");
}

TEST(FindAppInDMG, UnlistableMountPointFails) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string missing = dir.path() + "/gone";
  const std::string file = dir.path() + "/file.app";
  WriteFile(file, "x", 0644);
  struct Case {
    std::string mount_point;
    std::string want;
  } cases[] = {
      {missing, "failed to read mount directory: open " + missing + ": no such file or directory"},
      {file, "failed to read mount directory: open " + file + ": not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mount_point);
    errors::Result<std::string> got = findAppInDMG(c.mount_point);
    ASSERT_FALSE(got.ok()) << got.value();
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// ---- the whole steps, through the disk-image tool stand-in ------------------

const std::string kToolsDir = UPDATER_MACOS_TOOLS_DIR;
const std::string kUdifDir = UPDATER_UDIF_TESTDATA_DIR;

// Puts the stand-in first on PATH with its own record of attached images, and
// detaches whatever a test attached, failed or not.
class DiskImageToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (::geteuid() != 0 && ::access("/Volumes", W_OK) != 0) {
      GTEST_SKIP() << "attaching needs root, or a writable /Volumes and FUSE";
    }
    const char* path = ::getenv("PATH");
    test_path_ = kToolsDir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    path_env_.emplace("PATH", test_path_);
    state_env_.emplace("UPDATER_HDIUTIL_STATE", dir_ / "hdiutil-state");
    // Unique on this machine while the directory exists.
    const std::string dir_name = stdfs::path(dir_.path()).filename().string();
    volume_ = "Updater Test " + dir_name.substr(dir_name.rfind('-') + 1);
  }

  // Runs before the variables are restored, so the stand-in is still found.
  void TearDown() override {
    if (path_env_) DetachEverything();
  }

  // The whole-disk devices the stand-in lists as attached.
  static std::vector<std::string> AttachedDevices() {
    process::RunOutput info = process::RunCombinedOutput(kToolsDir + "/hdiutil", {"info"});
    EXPECT_TRUE(info.status.ok()) << info.output;
    std::vector<std::string> devices;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
      std::string device = line.substr(0, line.find_first_of(" \t"));
      const std::string prefix = "/dev/disk";
      if (device.size() > prefix.size() && device.starts_with(prefix) &&
          device.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
        devices.push_back(device);
      }
    }
    return devices;
  }

  static void DetachEverything() {
    for (const std::string& device : AttachedDevices()) {
      errors::Status detached =
          process::RunQuiet(kToolsDir + "/hdiutil", {"detach", device, "-force"});
      EXPECT_TRUE(detached.ok()) << device << ": " << detached.error().message();
    }
  }

  // A squashfs image holding a bundle with a framework and its links, a link
  // to /Applications and a hidden folder, as a release image would.
  std::string BuildImage(const std::string& file_name) {
    const stdfs::path tree = stdfs::path(dir_.path()) / "tree";
    const stdfs::path app = tree / "My App.app";
    const stdfs::path kit = app / "Contents/Frameworks/Kit.framework";
    stdfs::create_directories(app / "Contents/MacOS");
    stdfs::create_directories(kit / "Versions/A");
    stdfs::create_directories(tree / ".background");
    WriteFile(app / "Contents/Info.plist", "<plist/>\n", 0644);
    WriteFile(app / "Contents/MacOS/My App", "#!/bin/sh\n", 0755);
    WriteFile(kit / "Versions/A/Kit", "kit code\n", 0755);
    stdfs::create_directory_symlink("A", kit / "Versions/Current");
    stdfs::create_symlink("Versions/Current/Kit", kit / "Kit");
    stdfs::create_directory_symlink("/Applications", tree / "Applications");
    WriteFile(tree / "readme.txt", "read me\n", 0644);

    const std::string image = dir_.path() + "/" + file_name;
    process::RunOutput built = process::RunCombinedOutput(
        "mksquashfs", {tree.string(), image, "-quiet", "-no-progress", "-noappend"});
    EXPECT_TRUE(built.status.ok()) << built.status.error().message() << "\n" << built.output;
    return image;
  }

  ScopedTempDir dir_;
  std::string test_path_;
  std::optional<ScopedEnv> path_env_;
  std::optional<ScopedEnv> state_env_;
  std::string volume_;
};

TEST_F(DiskImageToolTest, AttachSearchDetach) {
  const std::string image = BuildImage(volume_ + ".dmg");
  ASSERT_FALSE(HasFailure());
  LogCapture log;

  errors::Result<std::string> mount_point = mountDMG(image, Hdiutil(), {});
  ASSERT_TRUE(mount_point.ok()) << mount_point.error().message();
  EXPECT_EQ(mount_point.value(), "/Volumes/" + volume_);

  errors::Result<std::string> app = findAppInDMG(mount_point.value());
  ASSERT_TRUE(app.ok()) << app.error().message();
  EXPECT_EQ(app.value(), "/Volumes/" + volume_ + "/My App.app");

  // The bundle is presented as built, and read-only.
  const stdfs::path kit = stdfs::path(app.value()) / "Contents/Frameworks/Kit.framework";
  EXPECT_EQ(stdfs::read_symlink(kit / "Versions/Current"), "A");
  EXPECT_EQ(ReadFile(kit / "Kit"), "kit code\n");
  struct stat st {};
  ASSERT_EQ(::stat((app.value() + "/Contents/MacOS/My App").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  int fd = ::open((app.value() + "/Contents/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EROFS);
  if (fd >= 0) ::close(fd);

  errors::Status detached = unmountDMG(mount_point.value(), Hdiutil(), {});
  ASSERT_TRUE(detached.ok()) << detached.error().message();
  EXPECT_EQ(::lstat(mount_point.value().c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);

  // One record a step of the way; the tool's output names the device.
  for (const char* text :
       {"Mounting DMG: ", "hdiutil output:", "Mounted at: ", "Found .app: ", "Unmounting: "}) {
    SCOPED_TRACE(text);
    std::vector<std::string> records = log.Matching(text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(volume_), std::string::npos) << records[0];
  }
  EXPECT_NE(log.Matching("hdiutil output:")[0].find("/dev/disk"), std::string::npos);
}

TEST_F(DiskImageToolTest, NameInUseGetsNumber) {
  const std::string image = BuildImage(volume_ + ".dmg");
  ASSERT_FALSE(HasFailure());
  errors::Result<std::string> first = mountDMG(image, Hdiutil(), {});
  errors::Result<std::string> second = mountDMG(image, Hdiutil(), {});
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(first.value(), "/Volumes/" + volume_);
  EXPECT_EQ(second.value(), "/Volumes/" + volume_ + " 1");
}

TEST_F(DiskImageToolTest, VolumeNameEndingInWhiteSpaceIsCutShort) {
  const std::string image = BuildImage(volume_ + "\u00a0.dmg");
  ASSERT_FALSE(HasFailure());
  errors::Result<std::string> mount_point = mountDMG(image, Hdiutil(), {});
  ASSERT_TRUE(mount_point.ok()) << mount_point.error().message();
  EXPECT_EQ(mount_point.value(), "/Volumes/" + volume_);

  errors::Result<std::string> app = findAppInDMG(mount_point.value());
  ASSERT_FALSE(app.ok()) << app.value();
  EXPECT_EQ(app.error().message(), "failed to read mount directory: open /Volumes/" + volume_ +
                                       ": no such file or directory");
}

TEST_F(DiskImageToolTest, UdifImageFromMacOSAttaches) {
  // The samples come with the project's shared test data, beside the clone:
  // a bare clone has none, but CI has them, so there their absence fails.
  if (::access(kUdifDir.c_str(), F_OK) != 0) {
    const char* ci = ::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << "UDIF samples not found at " << kUdifDir << " (required under CI=true)";
    }
    GTEST_SKIP() << "UDIF samples not found at " << kUdifDir;
  }
  const std::string image = kUdifDir + "/zlib-compressed.dmg";
  ASSERT_EQ(::access(image.c_str(), R_OK), 0) << "UDIF sample not found at " << image;
  errors::Result<std::string> mount_point = mountDMG(image, Hdiutil(), {});
  ASSERT_TRUE(mount_point.ok()) << mount_point.error().message();
  // " 1" and on when another run has the same sample attached.
  EXPECT_TRUE(mount_point.value().starts_with("/Volumes/Single Partition APM"))
      << mount_point.value();

  errors::Result<std::vector<std::string>> names = fs::ReadDirSorted(mount_point.value());
  ASSERT_TRUE(names.ok()) << names.error().message();
  EXPECT_NE(std::find(names.value().begin(), names.value().end(), "blabla"), names.value().end());

  errors::Result<std::string> app = findAppInDMG(mount_point.value());
  ASSERT_FALSE(app.ok()) << app.value();
  EXPECT_EQ(app.error().message(), "no .app bundle found in DMG");

  errors::Status detached = unmountDMG(mount_point.value(), Hdiutil(), {});
  EXPECT_TRUE(detached.ok()) << detached.error().message();
}

TEST_F(DiskImageToolTest, AttachOfGarbageFailsWithToolOutput) {
  const std::string image = dir_.path() + "/garbage.dmg";
  WriteFile(image, std::string(4096, 'g'), 0644);
  errors::Result<std::string> mount_point = mountDMG(image, Hdiutil(), {});
  ASSERT_FALSE(mount_point.ok()) << mount_point.value();
  EXPECT_EQ(mount_point.error().message(),
            "failed to mount DMG: exit status 1\n"
            "Output: hdiutil: attach failed - image not recognized\n");
}

TEST_F(DiskImageToolTest, ToolAbsentFromPath) {
  ScopedEnv path("PATH", dir_.path());
  errors::Result<std::string> mount_point = mountDMG(dir_.path() + "/any.dmg", Hdiutil(), {});
  ASSERT_FALSE(mount_point.ok()) << mount_point.value();
  EXPECT_EQ(mount_point.error().message(),
            "failed to mount DMG: exec: \"hdiutil\": executable file not found in $PATH\n"
            "Output: ");
  EXPECT_EQ(mount_point.error().kind(), errors::Kind::kNotFound);

  errors::Status detached = unmountDMG("/Volumes/Anything", Hdiutil(), {});
  ASSERT_FALSE(detached.ok());
  EXPECT_EQ(detached.error().message(),
            "failed to unmount: exec: \"hdiutil\": executable file not found in $PATH");
  EXPECT_EQ(detached.error().kind(), errors::Kind::kNotFound);
}

// A tool that reports success without naming a mount point; the stand-in
// never does that, so a two-line script plays the tool here.
TEST_F(DiskImageToolTest, AttachOutputWithoutMountPointFails) {
  const std::string bin = dir_ / "bin";
  WriteFile(bin + "/hdiutil", "#!/bin/sh\nprintf '/dev/disk9\\tGUID_partition_scheme\\t\\n'\n",
            0755);
  ScopedEnv path("PATH", bin + ":" + test_path_);

  errors::Result<std::string> mount_point = mountDMG(dir_.path() + "/any.dmg", Hdiutil(), {});
  ASSERT_FALSE(mount_point.ok()) << mount_point.value();
  EXPECT_EQ(mount_point.error().message(),
            "failed to find mount point in hdiutil output:\n/dev/disk9\tGUID_partition_scheme\t\n");
}

TEST_F(DiskImageToolTest, DetachOfVolumeNotAttachedFails) {
  errors::Status detached = unmountDMG("/Volumes/" + volume_, Hdiutil(), {});
  ASSERT_FALSE(detached.ok());
  EXPECT_EQ(detached.error().message(), "failed to unmount: exit status 1");
}

// ---- the steps with a tool value of a test's own ----------------------------

// A tool that is the shell: each run's script comes from the test, and the
// path it is given is the script's $0.
DiskImageTool ShellTool(const std::string& attach_script, const std::string& detach_script) {
  DiskImageTool tool = Hdiutil();
  tool.name = "sh";
  tool.attach_args = [attach_script](const std::string& image) {
    return std::vector<std::string>{"-c", attach_script, image};
  };
  tool.detach_args = [detach_script](const std::string& mount_point) {
    return std::vector<std::string>{"-c", detach_script, mount_point};
  };
  tool.busy_pauses = {};  // tried once, unless a test says otherwise
  return tool;
}

TEST(DiskImageToolValue, StepsRunTheToolTheyAreGivenAndNameItsOutputAfterIt) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string image = dir / "image.dmg";
  const std::string volume = dir / "volume";
  DiskImageTool tool = ShellTool("printf 'attached %s at %s\\n' \"$0\" '" + volume + "'",
                                 "test \"$0\" = '" + volume + "'");
  tool.mount_point = [](std::string_view output) -> std::optional<std::string> {
    const std::size_t at = output.find(" at ");
    if (at == output.npos) return std::nullopt;
    return std::string(output.substr(at + 4, output.size() - at - 5));
  };
  LogCapture log;

  errors::Result<std::string> mount_point = mountDMG(image, tool, {});
  ASSERT_TRUE(mount_point.ok()) << mount_point.error().message();
  EXPECT_EQ(mount_point.value(), volume);
  EXPECT_EQ(ErrorText(unmountDMG(volume, tool, {})), "ok");
  EXPECT_EQ(ErrorText(unmountDMG(volume + "-other", tool, {})), "failed to unmount: exit status 1");
  log.ExpectMessages({"Mounting DMG: " + image, "sh output:", "Mounted at: " + volume,
                      "Unmounting: " + volume, "Unmounting: " + volume + "-other"});

  tool.mount_point = [](std::string_view) { return std::nullopt; };
  errors::Result<std::string> unread = mountDMG(image, tool, {});
  ASSERT_FALSE(unread.ok()) << unread.value();
  EXPECT_EQ(unread.error().message(),
            "failed to find mount point in sh output:\nattached " + image + " at " + volume + "\n");
}

TEST(DiskImageToolValue, FailureTheToolCallsPassingIsBusy) {
  struct Case {
    const char* name;
    const char* script;
    std::string want;
    errors::Kind want_kind;
  } cases[] = {
      {"device in use", "echo 'hdiutil: attach failed - Resource busy'; exit 16",
       "failed to mount DMG: exit status 16\nOutput: hdiutil: attach failed - Resource busy\n",
       errors::Kind::kBusy},
      {"image not recognized", "echo 'hdiutil: attach failed - image not recognized'; exit 1",
       "failed to mount DMG: exit status 1\nOutput: hdiutil: attach failed - image not "
       "recognized\n",
       errors::Kind::kOther},
      {"busy said on standard error", "echo 'Resource busy' >&2; exit 1",
       "failed to mount DMG: exit status 1\nOutput: Resource busy\n", errors::Kind::kBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors::Result<std::string> got =
        mountDMG("/nonexistent/image.dmg", ShellTool(c.script, ""), {});
    ASSERT_FALSE(got.ok()) << got.value();
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().kind(), c.want_kind);
  }

  // A detach's output is read for the rule, and shown nowhere.
  for (const char* said : {"echo 'hdiutil: detach failed - Resource busy' >&2; exit 16",
                           "echo 'Resource busy'; exit 16"}) {
    SCOPED_TRACE(said);
    errors::Status detached = unmountDMG("/Volumes/Held", ShellTool("", said), {});
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error().message(), "failed to unmount: exit status 16");
    EXPECT_EQ(detached.error().kind(), errors::Kind::kBusy);
  }
}

// hdiutil's pauses, 1, 2, 4 and 8 s, as many milliseconds.
DiskImageTool WithShortPauses(DiskImageTool tool) {
  tool.busy_pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                      std::chrono::milliseconds(4), std::chrono::milliseconds(8)};
  return tool;
}

TEST_F(DiskImageToolTest, BusyRunIsTriedAgainAfterEachPauseAndOtherFailuresAreNot) {
  const std::string image = BuildImage(volume_ + ".dmg");
  ASSERT_FALSE(HasFailure());
  const std::string garbage = dir_.path() + "/garbage.dmg";
  WriteFile(garbage, std::string(4096, 'g'), 0644);
  const DiskImageTool tool = WithShortPauses(Hdiutil());
  const std::string mount_point = "/Volumes/" + volume_;
  const auto retry = [](const char* verb, int attempt, const char* pause) {
    return std::string("hdiutil busy, retrying ") + verb + " in " + pause + " (attempt " +
           std::to_string(attempt) + " of 5)";
  };
  const std::vector<std::string> every_retry_attach = {
      retry("attach", 2, "1ms"), retry("attach", 3, "2ms"), retry("attach", 4, "4ms"),
      retry("attach", 5, "8ms")};
  const std::vector<std::string> every_retry_detach = {
      retry("detach", 2, "1ms"), retry("detach", 3, "2ms"), retry("detach", 4, "4ms"),
      retry("detach", 5, "8ms")};
  struct Case {
    const char* name;
    const char* busy;  // what the stand-in is told, for the verb of the case
    bool attach;       // else detach
    std::string image;
    std::vector<std::string> retries;
    std::string want;  // the step's error, or "ok"
  } cases[] = {
      {"attach busy once", "1", true, image, {retry("attach", 2, "1ms")}, "ok"},
      {"attach always busy", "always", true, image, every_retry_attach,
       "failed to mount DMG: exit status 16\nOutput: hdiutil: attach failed - Resource busy\n"},
      {"attach of no image",
       "0",
       true,
       garbage,
       {},
       "failed to mount DMG: exit status 1\nOutput: hdiutil: attach failed - image not "
       "recognized\n"},
      {"detach busy once", "1", false, image, {retry("detach", 2, "1ms")}, "ok"},
      {"detach always busy", "always", false, image, every_retry_detach,
       "failed to unmount: exit status 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string busy =
        dir_ / (std::string("hdiutil-state/busy-") + (c.attach ? "attach" : "detach"));
    if (!c.attach) {
      errors::Result<std::string> attached = mountDMG(c.image, tool, {});
      ASSERT_TRUE(attached.ok()) << attached.error().message();
    }
    WriteFile(busy, c.busy, 0644);
    LogCapture log;

    std::string got;
    if (c.attach) {
      errors::Result<std::string> attached = mountDMG(c.image, tool, {});
      got = attached.ok() ? "ok" : attached.error().message();
      if (!attached.ok() && c.retries.size() == 4) {
        EXPECT_EQ(attached.error().kind(), errors::Kind::kBusy);
      }
    } else {
      errors::Status detached = unmountDMG(mount_point, tool, {});
      got = ErrorText(detached);
      if (!detached.ok()) {
        EXPECT_EQ(detached.error().kind(), errors::Kind::kBusy);
      }
    }
    stdfs::remove(busy);

    EXPECT_EQ(got, c.want);
    const std::vector<std::string> retries = log.Matching("hdiutil busy, ");
    ASSERT_EQ(retries.size(), c.retries.size());
    for (std::size_t i = 0; i < retries.size(); ++i) {
      EXPECT_NE(retries[i].find("\"msg\":\"" + c.retries[i] + "\""), std::string::npos)
          << retries[i];
    }
    // Attached after a successful attach, or a detach that never got through.
    EXPECT_EQ(AttachedDevices().size(), (c.want == "ok") == c.attach ? 1u : 0u);
    DetachEverything();
  }
}

TEST(DiskImageToolValue, BusyRunsAreTriedAgainOnlyWithinTheStepsLimit) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string runs = dir / "runs";
  DiskImageTool tool = ShellTool("echo run >> '" + runs + "'; echo 'Resource busy'; exit 16", "");
  // The second pause would end past the limit.
  tool.busy_pauses = {std::chrono::milliseconds(10), std::chrono::seconds(30)};
  tool.limits.attach = std::chrono::seconds(10);
  LogCapture log;

  errors::Result<std::string> got = mountDMG("/nonexistent/image.dmg", tool, {});

  ASSERT_FALSE(got.ok()) << got.value();
  EXPECT_EQ(got.error().message(), "failed to mount DMG: exit status 16\nOutput: Resource busy\n");
  EXPECT_EQ(ReadFile(runs), "run\nrun\n");
  log.ExpectMessages({"Mounting DMG: /nonexistent/image.dmg",
                      "sh busy, retrying attach in 10ms (attempt 2 of 3)"});
}

// A stop asked for while the tool runs ends the run at once, as the time limit
// does, and while the step pauses before a try it ends the pause: the step
// fails with the stop's own error, and nothing is tried again.
TEST(DiskImageToolValue, StopEndsTheRunAndThePause) {
  const errors::Error stop_error("stopped by SIGTERM", errors::Kind::kStopped);
  struct Case {
    const char* name;
    const char* script;  // RUNS names the file it counts its runs in
    const char* retry;   // the one retry record, or ""
  } cases[] = {
      {"run that never ends", "echo $$ >> \"$RUNS\"; exec sleep 1000", ""},
      {"pause after a busy run", "echo $$ >> \"$RUNS\"; echo 'Resource busy'; exit 16",
       "busy, retrying"},
  };
  for (const Case& c : cases) {
    for (bool attach : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (attach ? ", attach" : ", detach"));
      ScopedTempDir dir;
      ASSERT_FALSE(dir.path().empty());
      const std::string runs = dir / "runs";
      ScopedEnv runs_env("RUNS", runs);
      HangWatch watch(runs);
      DiskImageTool tool = ShellTool(c.script, c.script);
      tool.busy_pauses = {std::chrono::seconds(60)};
      tool.limits = {std::chrono::minutes(10), std::chrono::minutes(10)};
      LogCapture log;
      // Says stop once the tool runs, or once the step pauses.
      const bool in_pause = !std::string(c.retry).empty();
      const fs::StopCheck stop = [&] {
        const bool now = in_pause ? !log.Matching(c.retry).empty() : Exists(runs);
        return now ? errors::Status(stop_error) : errors::Ok();
      };
      const auto start = std::chrono::steady_clock::now();

      const errors::Status got = attach ? [&] {
        errors::Result<std::string> r = mountDMG("/nonexistent/image.dmg", tool, stop);
        return r.ok() ? errors::Ok() : errors::Status(r.error());
      }()
                                        : unmountDMG("/Volumes/Held", tool, stop);

      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
          << "the pause went on after the stop";
      EXPECT_EQ(ErrorText(got), "stopped by SIGTERM");
      if (!got.ok()) {
        EXPECT_EQ(got.error().kind(), errors::Kind::kStopped);
      }
      EXPECT_FALSE(watch.fired()) << "the run went on after the stop";
      std::istringstream listed(ReadFile(runs));
      std::vector<pid_t> pids;
      for (long pid; listed >> pid;) pids.push_back(static_cast<pid_t>(pid));
      ASSERT_EQ(pids.size(), 1u) << "tried again after the stop";
      EXPECT_EQ(::kill(pids[0], 0), -1) << "the tool was left running";
      EXPECT_EQ(log.Matching("busy, retrying").size(), in_pause ? 1u : 0u);
    }
  }
}

// ---- tool runs that do not end, through stand-ins that hang ----------------

// A directory for an hdiutil stand-in put first on PATH, and a watch that
// ends whatever the stand-in started and wrote into tmp/pids, however the
// test goes.
struct HangingTool {
  ScopedTempDir tmp;
  std::string bin = tmp / "bin";
  std::string pids = tmp / "pids";
  HangWatch watch{pids};
  ScopedEnv path{"PATH", bin + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")};

  explicit HangingTool(const std::string& script) {
    WriteFile(bin + "/hdiutil", "#!/bin/sh\nPIDS='" + pids + "'\n" + script, 0755);
  }
};

// The program's limits are minutes; the same code with a fraction of a
// second each.
DiskImageTool HdiutilWithShortLimits() {
  DiskImageTool tool = Hdiutil();
  tool.limits = {std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  return tool;
}

TEST(DiskImageToolTimeLimits, DetachThatNeverEndsIsEndedAndFails) {
  HangingTool tool("echo $$ >> \"$PIDS\"\nexec sleep 1000\n");
  LogCapture log;

  errors::Status detached = unmountDMG("/Volumes/Stuck", HdiutilWithShortLimits(), {});

  ASSERT_FALSE(detached.ok());
  EXPECT_EQ(detached.error().message(), "failed to unmount: timed out after 300ms");
  EXPECT_EQ(detached.error().kind(), errors::Kind::kTimedOut);
  EXPECT_FALSE(tool.watch.fired()) << "the run went on past its limit";
  log.ExpectMessages({"Unmounting: /Volumes/Stuck"});
}

TEST(DiskImageToolTimeLimits, AttachThatNeverEndsIsEndedAndFailsWithItsOutput) {
  HangingTool tool("echo $$ >> \"$PIDS\"\necho 'Checksumming whole disk...'\nexec sleep 1000\n");

  errors::Result<std::string> mount_point =
      mountDMG(tool.tmp / "any.dmg", HdiutilWithShortLimits(), {});

  ASSERT_FALSE(mount_point.ok()) << mount_point.value();
  EXPECT_EQ(mount_point.error().message(),
            "failed to mount DMG: timed out after 300ms\nOutput: Checksumming whole disk...\n");
  EXPECT_EQ(mount_point.error().kind(), errors::Kind::kTimedOut);
  EXPECT_FALSE(tool.watch.fired()) << "the run went on past its limit";
}

// An attach that leaves a process of its own running with the same output
// (a daemon that serves the volume, say): the run ends with the tool, under
// the program's own limits.
TEST(DiskImageToolTimeLimits, AttachEndsWithTheToolThoughWhatItLeftHoldsItsOutput) {
  HangingTool tool(
      "printf '/dev/disk9\\tGUID_partition_scheme\\t\\n'\n"
      "printf '/dev/disk9s1\\tApple_HFS\\t/Volumes/Held\\n'\n"
      "sleep 1000 &\necho $! >> \"$PIDS\"\nexit 0\n");

  errors::Result<std::string> mount_point = mountDMG(tool.tmp / "any.dmg", Hdiutil(), {});

  ASSERT_TRUE(mount_point.ok()) << mount_point.error().message();
  EXPECT_EQ(mount_point.value(), "/Volumes/Held");
  EXPECT_FALSE(tool.watch.fired()) << "the run waited for what the tool left running";
}

}  // namespace
}  // namespace updater
