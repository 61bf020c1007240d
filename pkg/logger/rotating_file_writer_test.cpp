/*
 * Exercises BackupName and RotatingFileWriter against real files in a temporary directory. The
 * tests cover the limit checks at first open and while writing, rotation stamps, copied and
 * default permissions, directory creation, and retry after failed opens. They also check that
 * links or pipes at the log path are moved aside, not written through. The fixture fixes the umask
 * so created modes are predictable, and gives its writer a clock that moves one second per reading
 * so each backup name differs.
 */
#include "rotating_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "fs/testing/umask.h"
#include "logger/testing/clock.h"
#include "logger/testing/time_zone.h"

namespace logger {
namespace {

using namespace fs::testing;
using namespace logger::testing;

// Two 60-byte records overflow this limit (120), while 40 + 60 fills it exactly.
constexpr std::int64_t kLimit = 100;

// Advances one second per reading, so each backup gets its own name.
Clock SteppingClock() {
  // Held by shared_ptr so every copy of the Clock, including the writer's, advances one counter;
  // the first reading is ExampleTime itself.
  auto next = std::make_shared<TimePoint>(ExampleTime());
  return [next] {
    TimePoint now = *next;
    *next += std::chrono::seconds{1};
    return now;
  };
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir returns entries in no set order, so sorting keeps whole-vector comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

class RotatingFileWriterTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  // Umask 022 leaves the requested 0755, 0640 and 0600 modes intact whatever the caller's umask
  // is.
  ScopedUmask umask_{022};
  std::string path_ = dir_ / "updater.log";
  RotatingFileWriter writer_{path_, kLimit, SteppingClock()};
};

TEST(BackupName, StemStampExtension) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/tmp/updater.log", "/tmp/updater-2024-03-05T14-07-09.532.log"},
      {"/var/log/updater", "/var/log/updater-2024-03-05T14-07-09.532"},
      {"/x/app.tar.gz", "/x/app.tar-2024-03-05T14-07-09.532.gz"},
      {"/x.d/updater", "/x.d/updater-2024-03-05T14-07-09.532"},
      {"updater.log", "updater-2024-03-05T14-07-09.532.log"},
  };
  logger::testing::ScopedTz tz("CET-1");  // the stamp stays UTC
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BackupName(c.path, ExampleTime()), c.want);
  }
}

TEST_F(RotatingFileWriterTest, FirstOpenRotatesWhenTheRecordWouldReachTheLimit) {
  struct Case {
    const char* name;
    std::size_t existing;
    bool rotates;
  };
  // With a 60-byte record, 39 existing bytes make 99 and the file is appended to. 40 bytes make
  // exactly 100, and OpenFirst rotates already on equality.
  const Case cases[] = {{"one byte to spare appends", 39, false},
                        {"exactly full rotates", 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string path = dir / "updater.log";
    std::string old(c.existing, 'o');
    WriteFile(path, old);
    std::string record(59, 'r');
    record += '\n';
    RotatingFileWriter writer(path, kLimit, logger::testing::FixedClock(ExampleTime()));
    ASSERT_TRUE(writer.Write(record).ok());
    if (c.rotates) {
      EXPECT_EQ(ReadFile(path), record);
      EXPECT_EQ(ReadFile(dir / "updater-2024-03-05T14-07-09.532.log"), old);
      EXPECT_EQ(Entries(dir.path()).size(), 2u);
    } else {
      EXPECT_EQ(ReadFile(path), old + record);
      EXPECT_EQ(Entries(dir.path()).size(), 1u);
    }
  }
}

TEST_F(RotatingFileWriterTest, WritingFillsUpToTheLimitThenRotates) {
  std::string first(40, 'a');
  std::string second(60, 'b');
  ASSERT_TRUE(writer_.Write(first).ok());
  // 40 + 60 = 100 is not past the limit, so no rotation happens.
  ASSERT_TRUE(writer_.Write(second).ok());
  EXPECT_EQ(ReadFile(path_), first + second);
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"updater.log"});

  // 100 + 1 passes the limit, so this one-byte record first moves the full file aside.
  ASSERT_TRUE(writer_.Write("c").ok());
  EXPECT_EQ(ReadFile(path_), "c");
  EXPECT_EQ(Entries(dir_.path()),
            (std::vector<std::string>{"updater-2024-03-05T14-07-09.532.log", "updater.log"}));
  EXPECT_EQ(ReadFile(dir_ / "updater-2024-03-05T14-07-09.532.log"), first + second);
}

TEST_F(RotatingFileWriterTest, OversizedRecordFailsAndChangesNothing) {
  ASSERT_TRUE(writer_.Write("one\n").ok());
  // 101 bytes exceed the limit by themselves, so Write returns before opening, rotating or
  // counting.
  errors::Status st = writer_.Write(std::string(kLimit + 1, 'x'));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "write length 101 exceeds maximum file size 100");
  EXPECT_EQ(ReadFile(path_), "one\n");
  // The count is unchanged too: 4 + 96 bytes fit exactly.
  ASSERT_TRUE(writer_.Write(std::string(96, 'y')).ok());
  EXPECT_EQ(ReadFile(path_), "one\n" + std::string(96, 'y'));
  EXPECT_EQ(Entries(dir_.path()).size(), 1u);
}

TEST_F(RotatingFileWriterTest, RecordOfExactlyTheLimitIsAccepted) {
  // A new file counts 0, and 0 + 100 is not past the limit.
  ASSERT_TRUE(writer_.Write(std::string(kLimit, 'x')).ok());
  EXPECT_EQ(ReadFile(path_).size(), static_cast<std::size_t>(kLimit));
}

TEST_F(RotatingFileWriterTest, ThreeRotationsKeepThreeBackups) {
  std::vector<std::string> records;
  for (char c : std::string("abcd")) {
    records.push_back(std::string(59, c) + "\n");
    // Each further record would make 120, so every write after the first rotates.
    ASSERT_TRUE(writer_.Write(records.back()).ok());
  }
  // The first open reads no time; each rotation reads the clock once.
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{
                                      "updater-2024-03-05T14-07-09.532.log",
                                      "updater-2024-03-05T14-07-10.532.log",
                                      "updater-2024-03-05T14-07-11.532.log",
                                      "updater.log",
                                  }));
  EXPECT_EQ(ReadFile(dir_ / "updater-2024-03-05T14-07-09.532.log"), records[0]);
  EXPECT_EQ(ReadFile(dir_ / "updater-2024-03-05T14-07-10.532.log"), records[1]);
  EXPECT_EQ(ReadFile(dir_ / "updater-2024-03-05T14-07-11.532.log"), records[2]);
  EXPECT_EQ(ReadFile(path_), records[3]);
}

TEST_F(RotatingFileWriterTest, NewFileKeepsPermissionBitsOfTheOneItReplaces) {
  WriteFile(path_, "old\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  // The old 4 bytes plus 60 stay under 100, so the first open appends to the 0640 file.
  ASSERT_TRUE(writer_.Write(std::string(60, 'a')).ok());
  // CreateNew copies the old file's permission bits before renaming it; the rename keeps the
  // backup's mode.
  ASSERT_TRUE(writer_.Write(std::string(60, 'b')).ok());  // rotates
  EXPECT_EQ(ReadFile(path_), std::string(60, 'b'));
  EXPECT_EQ(ModeOf(path_), 0640u);
  EXPECT_EQ(ModeOf(dir_ / "updater-2024-03-05T14-07-09.532.log"), 0640u);
}

TEST_F(RotatingFileWriterTest, NewFileIsPrivateWhenTheOldOneVanished) {
  WriteFile(path_, "");
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  ASSERT_TRUE(writer_.Write(std::string(60, 'a')).ok());
  // The writer still holds the unlinked file open with 60 counted, so the next record rotates
  // while lstat finds nothing.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_TRUE(writer_.Write(std::string(60, 'b')).ok());  // rotates, nothing to move
  EXPECT_EQ(ReadFile(path_), std::string(60, 'b'));
  // With no file to copy from, the mode falls back to 0600, and nothing is renamed.
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"updater.log"});
}

TEST_F(RotatingFileWriterTest, MissingDirectoriesAreCreated) {
  std::string path = dir_ / "a/b/updater.log";
  RotatingFileWriter writer(path, kLimit, SteppingClock());
  ASSERT_TRUE(writer.Write("x\n").ok());
  EXPECT_EQ(ReadFile(path), "x\n");
  ExpectModes({{path, 0600}, {dir_ / "a", 0755}, {dir_ / "a/b", 0755}});
}

TEST_F(RotatingFileWriterTest, FailedFirstOpenIsRetriedOnTheNextRecord) {
  std::string blocker = dir_ / "blocker";
  WriteFile(blocker, "");
  RotatingFileWriter writer(blocker + "/updater.log", kLimit, SteppingClock());

  // A regular file where a directory should be makes lstat fail with ENOTDIR, not ENOENT, so
  // OpenFirst reports an error instead of creating the file.
  errors::Status st = writer.Write("lost\n");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "error getting log file info: lstat " + blocker + "/updater.log: not a directory");

  ASSERT_EQ(::unlink(blocker.c_str()), 0);
  ASSERT_TRUE(::mkdir(blocker.c_str(), 0700) == 0);
  // The failed open left no descriptor, so this Write runs OpenFirst again.
  ASSERT_TRUE(writer.Write("kept\n").ok());
  EXPECT_EQ(ReadFile(blocker + "/updater.log"), "kept\n");
}

TEST_F(RotatingFileWriterTest, DirectoryThatCannotBeMadeFailsTheRecord) {
  // A dangling link where the directory should be: the file is missing, yet
  // the directory cannot be made.
  std::string dir = dir_ / "logs";
  // MakeDirs' stat follows the dangling link and fails, mkdir then fails with EEXIST, and
  // IsDirectory finds no directory.
  ASSERT_EQ(::symlink((dir_ / "nowhere/logs").c_str(), dir.c_str()), 0);
  RotatingFileWriter writer(dir + "/updater.log", kLimit, SteppingClock());
  errors::Status st = writer.Write("lost\n");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "can't make directories for new logfile: mkdir " + dir + ": file exists");
}

TEST_F(RotatingFileWriterTest, LinkPlantedAtThePathIsMovedAsideNotFollowed) {
  std::string target = dir_ / "precious";
  WriteFile(target, "keep me\n");
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);

  // CreateNew renames the link itself, since rename does not follow links, and uses 0600 because
  // lstat saw no regular file.
  ASSERT_TRUE(writer_.Write("record\n").ok());
  EXPECT_EQ(ReadFile(target), "keep me\n");
  EXPECT_EQ(ReadFile(path_), "record\n");
  EXPECT_EQ(ModeOf(path_), 0600u);
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "updater-2024-03-05T14-07-09.532.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(RotatingFileWriterTest, WhatIsNotTheLogAloneIsMovedAsideAtTheFirstOpen) {
  struct Case {
    const char* name;
    bool fifo;
    bool reader;
  } cases[] = {
      {"hard link to another file", false, false},
      {"named pipe", true, false},
      {"named pipe with a reader", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string path = dir / "updater.log";
    const std::string victim = dir / "precious";
    WriteFile(victim, "keep me\n");
    sys::UniqueFd reader;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
      // O_NONBLOCK lets the read end open at once, before any writer exists.
      if (c.reader) reader = sys::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    } else {
      ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0);
    }
    RotatingFileWriter writer(path, kLimit, SteppingClock());

    ASSERT_TRUE(writer.Write("record\n").ok());

    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A single link shows a fresh file stands at the path rather than another name of the victim.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadFile(path), "record\n");
    EXPECT_EQ(ReadFile(victim), "keep me\n");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{
                                       "precious",
                                       "updater-2024-03-05T14-07-09.532.log",
                                       "updater.log",
                                   }));
    if (reader.valid()) {
      char byte;
      // An empty non-blocking pipe reads -1 or 0; a byte would mean a record went in.
      EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the pipe got a record";
    }
  }
}

TEST_F(RotatingFileWriterTest, HardLinkPlantedBeforeARotationGetsNoRecord) {
  // The rotation's rename is a no-op when the path and the backup name are
  // two names of one file, so the file would still stand at the path.
  const std::string victim = dir_ / "precious";
  const std::string backup = dir_ / "updater-2024-03-05T14-07-09.532.log";
  WriteFile(victim, "keep me\n");
  ASSERT_TRUE(writer_.Write(std::string(60, 'a')).ok());
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::link(victim.c_str(), path_.c_str()), 0);
  // The victim now has three names, two of them the path and the next backup name.
  ASSERT_EQ(::link(victim.c_str(), backup.c_str()), 0);

  errors::Status st = writer_.Write(std::string(60, 'b'));  // rotates

  ASSERT_FALSE(st.ok());
  // The open rejects the multiply linked file before ftruncate runs, so the victim keeps its
  // bytes.
  EXPECT_EQ(st.error().message(), "can't open new logfile: open " + path_ + ": file has 3 links");
  EXPECT_EQ(ReadFile(victim), "keep me\n");
  // Nothing is open now: the next record moves the planted name aside under
  // a new stamp and starts a file of its own.
  ASSERT_TRUE(writer_.Write("c\n").ok());
  EXPECT_EQ(ReadFile(path_), "c\n");
  EXPECT_EQ(ReadFile(victim), "keep me\n");
}

}  // namespace
}  // namespace logger
