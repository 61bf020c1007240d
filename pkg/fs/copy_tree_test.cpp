#include "copy_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "fs/testing/cwd.h"
#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "fs/testing/tree.h"
#include "fs/testing/umask.h"

namespace fs {
namespace {

using namespace fs::testing;

TEST(CopyDir, ReproducesKindsModesLinksAndContents) {
  ScopedUmask mask(022);
  ScopedTempDir tmp;
  MakeBundle(tmp / "src.app", "new");

  ASSERT_TRUE(copyDir(tmp / "src.app", tmp / "dst.app").ok());

  EXPECT_EQ(Snapshot(tmp / "dst.app"), Snapshot(tmp / "src.app", 022));
  // The cases the snapshot comparison stands for, spelled out.
  const std::string fw = tmp / "dst.app/Contents/Frameworks/Core.framework";
  EXPECT_EQ(Snapshot(fw + "/Versions/Current")[0], ". link -> A");
  EXPECT_EQ(Snapshot(fw + "/Core")[0], ". link -> Versions/Current/Core");
  EXPECT_EQ(ReadFile(fw + "/Core"), "core new");
  EXPECT_EQ(Snapshot(tmp / "dst.app/Contents/Resources/volume-link")[0],
            ". link -> /Volumes/Updater/App.app/Contents/Resources/a");
  EXPECT_EQ(ModeOf(tmp / "dst.app/Contents/MacOS/App"), 0755u);
  EXPECT_EQ(ModeOf(tmp / "dst.app/Contents/MacOS/helper"), 04755u);
  EXPECT_EQ(ModeOf(tmp / "dst.app/Contents/Resources/shared.txt"), 0644u);
  EXPECT_EQ(ModeOf(tmp / "dst.app/Contents/Resources/Empty"), 0750u);
  EXPECT_EQ(ModeOf(tmp / "dst.app/Contents/Resources/tmp"), 01755u);
  EXPECT_EQ(XattrsOf(tmp / "dst.app"), " user.bundle=726f6f74006e6577");  // "root\0new"
  EXPECT_EQ(XattrsOf(tmp / "dst.app/Contents/MacOS"), " user.folder=6e6577");
  std::string ccc;
  for (int i = 0; i < 1024; ++i) ccc += "63";
  EXPECT_EQ(XattrsOf(tmp / "dst.app/Contents/MacOS/App"),
            " user.cs.CodeDirectory=fade0c020000" + ccc + "6e6577 user.cs.CodeRequirements=");
}

#ifdef __linux__
TEST(CopyDir, LeavesTheMachinesOwnAttributesBehind) {
  // trusted.* and security.* belong to this machine's kernel and its
  // security modules; only the user's own attributes travel.
  if (::geteuid() != 0) GTEST_SKIP() << "trusted attributes need root";
  ScopedTempDir tmp;
  MakeDir(tmp / "src");
  WriteFile(tmp / "src/f", "content");
  for (const std::string& path : {tmp / "src", tmp / "src/f"}) {
    SetXattr(path, "trusted.label", "machine");
    SetXattr(path, "user.label", "app");
  }

  ASSERT_TRUE(copyDir(tmp / "src", tmp / "dst").ok());

  for (const std::string& path : {tmp / "dst", tmp / "dst/f"}) {
    SCOPED_TRACE(path);
    char value[16];
    EXPECT_EQ(::lgetxattr(path.c_str(), "trusted.label", value, sizeof value), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(XattrsOf(path), " user.label=617070");
  }
}
#endif

TEST(CopyDir, WalksNamesInByteOrderAndStopsAtTheFirstError) {
  ScopedTempDir tmp;
  MakeDir(tmp / "src");
  MakeDir(tmp / "src/d");
  WriteFile(tmp / "src/d/B", "upper");
  // A named pipe with no writer: refused at once instead of waited on.
  ASSERT_EQ(::mkfifo((tmp / "src/d/a").c_str(), 0644), 0);
  WriteFile(tmp / "src/d/c", "after");
  WriteFile(tmp / "src/e", "after");

  errors::Status st = copyDir(tmp / "src", tmp / "dst");

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "copy " + (tmp / "src/d/a") + ": not a regular file");
  EXPECT_EQ(ReadFile(tmp / "dst/d/B"), "upper");
  EXPECT_FALSE(Exists(tmp / "dst/d/a"));
  EXPECT_FALSE(Exists(tmp / "dst/d/c"));
  EXPECT_FALSE(Exists(tmp / "dst/e"));
}

TEST(CopyDir, DirectoryDestinations) {
  ScopedUmask mask(022);
  struct Case {
    const char* name;
    const char* dst;                        // below the temporary directory
    void (*prepare)(const ScopedTempDir&);  // what stands there before the copy
    const char* want_error;                 // "" for success; DST stands for the path
    mode_t want_mode;                       // of dst after a success
  } cases[] = {
      {"missing parents are made", "p/q/dst", [](const ScopedTempDir&) {}, "", 0755},
      {"an existing directory keeps its mode", "dst",
       [](const ScopedTempDir& t) { MakeDir(t / "dst", 0700); }, "", 0700},
      {"a file is not a directory", "dst",
       [](const ScopedTempDir& t) { WriteFile(t / "dst", "x"); }, "mkdir DST: not a directory", 0},
      {"a link to a directory is not written through", "dst",
       [](const ScopedTempDir& t) {
         MakeDir(t / "elsewhere");
         MakeLink("elsewhere", t / "dst");
       },
       "mkdir DST: not a directory", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    MakeDir(tmp / "src");
    WriteFile(tmp / "src/f", "content");
    c.prepare(tmp);
    const std::string dst = tmp / c.dst;
    errors::Status st = copyDir(tmp / "src", dst);
    if (*c.want_error == '\0') {
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(ModeOf(dst), c.want_mode);
      EXPECT_EQ(ReadFile(dst + "/f"), "content");
    } else {
      ASSERT_FALSE(st.ok());
      std::string want = c.want_error;
      want.replace(want.find("DST"), 3, dst);
      EXPECT_EQ(st.error().message(), want);
      EXPECT_FALSE(Exists(tmp / "elsewhere/f"));
    }
  }
}

// Below a root given in any spelling, entries are named by the root's clean
// form joined with their names, in errors too, and land at the destination
// root as given joined with the same names.
TEST(CopyDir, NamesEntriesBelowUncleanRoots) {
  ScopedTempDir tmp;
  MakeDir(tmp / "x");
  MakeDir(tmp / "src");
  MakeDir(tmp / "src/d");
  WriteFile(tmp / "src/d/f", "content");
  // A named pipe after f: refused, with its path in the error.
  ASSERT_EQ(::mkfifo((tmp / "src/d/z").c_str(), 0644), 0);
  struct Case {
    std::string cwd;
    std::string src;
    std::string dst;
    std::string want_pipe;  // the pipe's path as the error names it
  } cases[] = {
      {tmp.path(), "src", "out1", "src/d/z"},
      {tmp.path(), "./src//", "out2/", "src/d/z"},
      {tmp.path(), "x/../src", "./out3", "src/d/z"},
      {tmp / "src", ".", "../out4", "d/z"},
      {tmp / "x", "../src", "../out5", "../src/d/z"},
      {tmp.path(), tmp.path() + "//src/.", tmp / "out6", tmp / "src/d/z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    ScopedCwd cwd(c.cwd);
    errors::Status st = copyDir(c.src, c.dst);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "copy " + c.want_pipe + ": not a regular file");
    EXPECT_EQ(ReadFile(c.dst + "/d/f"), "content");
  }
}

TEST(CopyDir, RootIsCopiedByItsOwnKind) {
  ScopedUmask mask(022);
  ScopedTempDir tmp;
  WriteFile(tmp / "file", "just a file", 0750);
  MakeLink("../somewhere", tmp / "link");
  ASSERT_TRUE(copyDir(tmp / "file", tmp / "file.copy").ok());
  ASSERT_TRUE(copyDir(tmp / "link", tmp / "link.copy").ok());
  EXPECT_EQ(Snapshot(tmp / "file.copy"), Snapshot(tmp / "file"));
  EXPECT_EQ(Snapshot(tmp / "link.copy"), Snapshot(tmp / "link"));

  errors::Status st = copyDir(tmp / "missing", tmp / "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "lstat " + (tmp / "missing") + ": no such file or directory");
}

TEST(CopyFile, CreatesOrTruncates) {
  ScopedUmask mask(022);
  ScopedTempDir tmp;
  // Larger than the copy buffer and not a multiple of it.
  std::string big(3 * kCopyBufferSize + 12345, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  WriteFile(tmp / "big", big, 0600);
  WriteFile(tmp / "old", std::string(5 * kCopyBufferSize, 'x'), 0600);

  ASSERT_TRUE(copyFile(tmp / "big", tmp / "new", 0666).ok());
  ASSERT_TRUE(copyFile(tmp / "big", tmp / "old", 0666).ok());

  EXPECT_EQ(ReadFile(tmp / "new"), big);
  EXPECT_EQ(ModeOf(tmp / "new"), 0644u);
  EXPECT_EQ(ReadFile(tmp / "old"), big);
  EXPECT_EQ(ModeOf(tmp / "old"), 0600u);  // an existing file keeps its mode
}

TEST(CopyFile, Errors) {
  ScopedTempDir tmp;
  WriteFile(tmp / "src", "content");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  MakeDir(tmp / "dir");
  WriteFile(tmp / "outside", "not part of the bundle");
  MakeLink(tmp / "outside", tmp / "link");
  struct Case {
    std::string src, dst, want;
  } cases[] = {
      // Never written through: the file outside stays as it was.
      {tmp / "src", tmp / "link", "open " + (tmp / "link") + ": too many levels of symbolic links"},
      {tmp / "missing", tmp / "out1", "open " + (tmp / "missing") + ": no such file or directory"},
      {tmp / "src", tmp / "no/out2", "open " + (tmp / "no/out2") + ": no such file or directory"},
      {tmp / "src", tmp / "dir", "open " + (tmp / "dir") + ": is a directory"},
      {tmp / "fifo", tmp / "out3", "copy " + (tmp / "fifo") + ": not a regular file"},
      {tmp / "dir", tmp / "out4", "copy " + (tmp / "dir") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    errors::Status st = copyFile(c.src, c.dst, 0644);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.want);
  }
  EXPECT_FALSE(Exists(tmp / "out1"));
  EXPECT_FALSE(Exists(tmp / "out3"));
  EXPECT_FALSE(Exists(tmp / "out4"));
  EXPECT_EQ(ReadFile(tmp / "outside"), "not part of the bundle");
}

TEST(CopySymlink, CopiesTargetTextAndReplacesWhatStandsThere) {
  ScopedTempDir tmp;
  const std::string long_target = std::string(300, 'x') + "/../../target";
  MakeLink(long_target, tmp / "long");
  MakeLink("A", tmp / "current");
  WriteFile(tmp / "file-there", "old");
  MakeDir(tmp / "empty-dir-there");

  ASSERT_TRUE(copySymlink(tmp / "long", tmp / "long.copy").ok());
  ASSERT_TRUE(copySymlink(tmp / "current", tmp / "file-there").ok());
  ASSERT_TRUE(copySymlink(tmp / "current", tmp / "empty-dir-there").ok());

  EXPECT_EQ(Snapshot(tmp / "long.copy")[0], ". link -> " + long_target);
  EXPECT_EQ(Snapshot(tmp / "file-there")[0], ". link -> A");
  EXPECT_EQ(Snapshot(tmp / "empty-dir-there")[0], ". link -> A");
}

TEST(CopySymlink, Errors) {
  ScopedTempDir tmp;
  WriteFile(tmp / "plain", "not a link");
  MakeLink("A", tmp / "current");
  MakeDir(tmp / "full");
  WriteFile(tmp / "full/keep", "kept");
  struct Case {
    std::string src, dst, want;
  } cases[] = {
      {tmp / "plain", tmp / "x",
       "failed to read symlink " + (tmp / "plain") + ": readlink " + (tmp / "plain") +
           ": invalid argument"},
      {tmp / "current", tmp / "full",
       "failed to create symlink " + (tmp / "full") + " -> A: symlink A " + (tmp / "full") +
           ": file exists"},
      {tmp / "current", tmp / "no/x",
       "failed to create symlink " + (tmp / "no/x") + " -> A: symlink A " + (tmp / "no/x") +
           ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    errors::Status st = copySymlink(c.src, c.dst);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.want);
  }
  EXPECT_EQ(ReadFile(tmp / "full/keep"), "kept");
}

// The copy asks its stop check before each entry and each buffer, and ends
// with the check's own error at the first one that reports a stop.
TEST(CopyStop, ReportedStopEndsTheCopyAtItsNextCheck) {
  ScopedTempDir tmp;
  MakeBundle(tmp / "New.app", "new");
  WriteFile(tmp / "file", "content");
  const errors::Error stop_error("stopped by SIGTERM", errors::Kind::kStopped);
  const StopCheck stopped = [&]() -> errors::Status { return stop_error; };

  errors::Status st = copyDir(tmp / "New.app", tmp / "App.app", stopped);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "stopped by SIGTERM");
  EXPECT_EQ(st.error().kind(), errors::Kind::kStopped);
  EXPECT_FALSE(Exists(tmp / "App.app"));

  st = copyFile(tmp / "file", tmp / "copy", 0644, stopped);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "stopped by SIGTERM");
  EXPECT_EQ(ReadFile(tmp / "copy"), "");

  // A stop reported midway leaves what was copied before it, and nothing
  // after: the check is asked again as the walk goes on.
  int asked = 0;
  st = copyDir(tmp / "New.app", tmp / "Part.app", [&]() -> errors::Status {
    return ++asked < 3 ? errors::Ok() : errors::Status(stop_error);
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "stopped by SIGTERM");
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(Exists(tmp / "Part.app"));

  // With no check, or one that never reports, the copy is whole.
  ASSERT_TRUE(copyDir(tmp / "New.app", tmp / "Whole.app", [] { return errors::Ok(); }).ok());
  EXPECT_EQ(ReadFile(tmp / "Whole.app/Contents/Resources/a"), "lower new");
}

}  // namespace
}  // namespace fs
