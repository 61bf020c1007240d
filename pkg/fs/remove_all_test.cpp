#include "remove_all.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "fs/testing/tree.h"

namespace fs {
namespace {

using namespace fs::testing;

TEST(RemoveAll, RemovesTreesAndNeverFollowsLinks) {
  ScopedTempDir tmp;
  MakeDir(tmp / "outside");
  WriteFile(tmp / "outside/keep", "kept");
  MakeBundle(tmp / "App.app", "x");
  MakeLink(tmp / "outside", tmp / "App.app/Contents/abs-link");
  MakeLink("../../outside", tmp / "App.app/rel-link");
  MakeDir(tmp / "App.app/Contents/Locked");
  WriteFile(tmp / "App.app/Contents/Locked/f", "in a locked directory");
  ASSERT_EQ(::chmod((tmp / "App.app/Contents/Locked").c_str(), 0), 0);
  MakeLink("outside", tmp / "dir-link");

  RemoveAll(tmp / "App.app");
  RemoveAll(tmp / "dir-link/");  // the link goes, not what it points to
  RemoveAll(tmp / "missing");

  EXPECT_FALSE(Exists(tmp / "App.app"));
  EXPECT_FALSE(Exists(tmp / "dir-link"));
  EXPECT_EQ(ReadFile(tmp / "outside/keep"), "kept");

  WriteFile(tmp / "file", "x");
  RemoveAll(tmp / "file");
  EXPECT_FALSE(Exists(tmp / "file"));
}

}  // namespace
}  // namespace fs
