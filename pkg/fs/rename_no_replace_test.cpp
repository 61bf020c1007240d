#include "rename_no_replace.h"

#include <gtest/gtest.h>

#include <functional>

#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "fs/testing/tree.h"

namespace fs {
namespace {

using namespace fs::testing;

TEST(RenameNoReplace, MovesToAFreeName) {
  ScopedTempDir tmp;
  MakeBundle(tmp / "App.app", "old");
  const auto before = Snapshot(tmp / "App.app");

  errors::Status st = RenameNoReplace(tmp / "App.app", tmp / "App.app.backup");

  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_FALSE(Exists(tmp / "App.app"));
  EXPECT_EQ(Snapshot(tmp / "App.app.backup"), before);
}

// Whatever stands at the new name stays, and so does the entry to move: a
// file there may be the only whole copy of a program left by a killed run.
TEST(RenameNoReplace, NeverReplacesWhatStandsAtTheNewName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& from)> make_from;
    std::function<void(const std::string& to)> make_to;
  } cases[] = {
      {"file over a file", [](const std::string& p) { WriteFile(p, "partial new", 0755); },
       [](const std::string& p) { WriteFile(p, "whole installed", 0755); }},
      {"directory over a file", [](const std::string& p) { MakeBundle(p, "old"); },
       [](const std::string& p) { WriteFile(p, "left behind"); }},
      {"directory over an empty directory", [](const std::string& p) { MakeBundle(p, "old"); },
       [](const std::string& p) { MakeDir(p); }},
      {"file over a link", [](const std::string& p) { WriteFile(p, "program"); },
       [](const std::string& p) { MakeLink("elsewhere", p); }},
      {"directory over a dangling link", [](const std::string& p) { MakeBundle(p, "old"); },
       [](const std::string& p) { MakeLink("/nonexistent/target", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    const std::string from = tmp / "app";
    const std::string to = tmp / "app.backup";
    c.make_from(from);
    c.make_to(to);
    const auto before = Snapshot(tmp.path());

    errors::Status st = RenameNoReplace(from, to);

    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "rename " + from + " " + to + ": file exists");
    EXPECT_EQ(Snapshot(tmp.path()), before);
  }
}

TEST(RenameNoReplace, OtherFailuresKeepTheSystemsReason) {
  ScopedTempDir tmp;
  MakeBundle(tmp / "App.app", "old");
  struct Case {
    std::string from;
    std::string to;
    const char* reason;
  } cases[] = {
      {tmp / "missing", tmp / "missing.backup", "no such file or directory"},
      // Into itself: the rename's own EINVAL, also through the fallback.
      {tmp / "App.app/", tmp / "App.app/.backup", "invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    errors::Status st = RenameNoReplace(c.from, c.to);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "rename " + c.from + " " + c.to + ": " + c.reason);
  }
}

}  // namespace
}  // namespace fs
