#include "temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "sys/testing/env.h"

namespace fs {
namespace {

using namespace fs::testing;

// Hands out the numbers of a list, one per call, then repeats the last.
std::vector<std::uint32_t> g_numbers;
size_t g_calls = 0;
std::uint32_t Scripted() {
  const std::uint32_t n = g_numbers[std::min(g_calls, g_numbers.size() - 1)];
  ++g_calls;
  return n;
}

void Script(std::vector<std::uint32_t> numbers) {
  g_numbers = std::move(numbers);
  g_calls = 0;
}

TEST(CreateTempFile, NamesTheFileAfterTheNumberAndOpensItPrivately) {
  ScopedTempDir dir;
  struct Case {
    std::uint32_t number;
    std::string name;
  } cases[] = {{0, "update-0.dmg"}, {42, "update-42.dmg"}, {4294967295u, "update-4294967295.dmg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script({c.number});
    auto file = CreateTempFile(dir.path(), "update-*.dmg", Scripted);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(file.value().path(), dir.path() + "/" + c.name);
    struct stat st {};
    ASSERT_EQ(::fstat(file.value().fd(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_NE(::fcntl(file.value().fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(file.value().fd(), F_GETFL) & O_ACCMODE, O_RDWR);
  }
}

TEST(CreateTempFile, DrawsAgainWhenTheNameIsTaken) {
  ScopedTempDir dir;
  fs::testing::WriteFile(dir.path() + "/update-7.dmg", "someone else's");
  Script({7, 7, 8});
  auto file = CreateTempFile(dir.path() + "/", "update-*.dmg", Scripted);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(file.value().path(), dir.path() + "/update-8.dmg");
  EXPECT_EQ(g_calls, 3u);
  EXPECT_EQ(fs::testing::ReadFile(dir.path() + "/update-7.dmg"), "someone else's");
}

TEST(CreateTempFile, GivesUpAfterTenThousandTakenNames) {
  ScopedTempDir dir;
  fs::testing::WriteFile(dir.path() + "/update-7.dmg", "");
  Script({7});
  auto file = CreateTempFile(dir.path(), "update-*.dmg", Scripted);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), "open " + dir.path() + "/update-*.dmg: file exists");
  EXPECT_EQ(g_calls, 10'000u);
}

TEST(CreateTempFile, OtherFailuresEndAtOnce) {
  ScopedTempDir dir;
  fs::testing::WriteFile(dir.path() + "/plain", "");
  struct Case {
    std::string dir, want;
  } cases[] = {
      {dir.path() + "/missing",
       "open " + dir.path() + "/missing/update-5.dmg: no such file or directory"},
      {dir.path() + "/plain", "open " + dir.path() + "/plain/update-5.dmg: not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Script({5});
    auto file = CreateTempFile(c.dir, "update-*.dmg", Scripted);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(), c.want);
    EXPECT_EQ(g_calls, 1u);
  }
}

TEST(TempFile, WritesEverythingAndIsRemovedWhenItGoesAway) {
  ScopedTempDir dir;
  Script({1});
  {
    auto file = CreateTempFile(dir.path(), "update-*.dmg", Scripted);
    ASSERT_TRUE(file.ok());
    const std::string bytes(100'000, 'w');
    ASSERT_TRUE(file.value().WriteAll(bytes).ok());
    EXPECT_EQ(fs::testing::ReadFile(file.value().path()), bytes);
    // A move hands the file over: the moved-from value removes nothing.
    TempFile moved = std::move(file.value());
    EXPECT_EQ(fs::testing::ListDir(dir.path()), std::vector<std::string>{"update-1.dmg"});
  }
  EXPECT_TRUE(fs::testing::ListDir(dir.path()).empty());
}

TEST(TempFile, KeptFileStaysWhole) {
  ScopedTempDir dir;
  Script({2});
  std::string kept;
  int fd = -1;
  {
    auto file = CreateTempFile(dir.path(), "update-*.dmg", Scripted);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value().WriteAll("image").ok());
    fd = file.value().fd();
    kept = file.value().Keep();
  }
  EXPECT_EQ(kept, dir.path() + "/update-2.dmg");
  EXPECT_EQ(fs::testing::ReadFile(kept), "image");
  // The descriptor is closed all the same.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(TempDir, IsTmpdirOrSlashTmp) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string want;
  } cases[] = {
      {std::nullopt, "/tmp"}, {"", "/tmp"}, {"/var/x/", "/var/x/"}, {"rel/../x", "rel/../x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    sys::testing::ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempDir(), c.want);
  }
}

}  // namespace
}  // namespace fs
