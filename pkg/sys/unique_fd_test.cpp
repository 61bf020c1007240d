#include "unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "signals.h"
#include "sys/testing/interrupting_signal.h"

namespace sys {
namespace {

// A pipe whose read end, which does not block, tells whether the write end
// is still open somewhere.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;

  Pipe() {
    EXPECT_TRUE(MakePipe(read_end, write_end).ok());
    EXPECT_EQ(::fcntl(read_end.get(), F_SETFL, O_NONBLOCK), 0);
  }

  // The pipe is empty, so a read that would wait means a writer is open, and
  // the end of the data means every write end is closed.
  bool WriterOpen() const {
    char byte;
    const ssize_t n = ::read(read_end.get(), &byte, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EAGAIN)) << n << " " << errno;
    return n < 0;
  }
};

// Bytes whose pattern does not repeat within a pipe's capacity, so a piece
// written twice or skipped shows.
std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  return data;
}

TEST(UniqueFd, ClosesWhatItOwnsWhenItGoes) {
  Pipe pipe;
  const int fd = pipe.write_end.Release();
  {
    UniqueFd owner(fd);
    EXPECT_TRUE(owner.valid());
    EXPECT_EQ(owner.get(), fd);
    EXPECT_TRUE(pipe.WriterOpen());
  }
  EXPECT_FALSE(pipe.WriterOpen());

  UniqueFd empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(empty.get(), -1);
}

TEST(UniqueFd, MovesHandOverTheDescriptor) {
  Pipe first;
  Pipe second;
  {
    UniqueFd kept;
    {
      UniqueFd moved(std::move(first.write_end));
      EXPECT_FALSE(first.write_end.valid());
      kept = std::move(moved);
      EXPECT_FALSE(moved.valid());
    }
    EXPECT_TRUE(first.WriterOpen()) << "a moved-from descriptor closed what it gave away";

    // Assigning over a descriptor closes it.
    kept = std::move(second.write_end);
    EXPECT_FALSE(first.WriterOpen());
    EXPECT_TRUE(second.WriterOpen());

    // Moving onto itself keeps it.
    UniqueFd& same = kept;
    kept = std::move(same);
    EXPECT_TRUE(kept.valid());
    EXPECT_TRUE(second.WriterOpen());
  }
  EXPECT_FALSE(second.WriterOpen());
}

TEST(UniqueFd, ReleaseGivesUpAndResetReplaces) {
  Pipe first;
  Pipe second;
  int released = -1;
  {
    UniqueFd owner(first.write_end.Release());
    released = owner.Release();
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_TRUE(first.WriterOpen());

  UniqueFd owner(released);
  owner.Reset(second.write_end.Release());
  EXPECT_FALSE(first.WriterOpen());
  EXPECT_TRUE(second.WriterOpen());
  owner.Reset();
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(second.WriterOpen());
}

TEST(MakePipe, EndsAreConnectedAndCloseOnExec) {
  UniqueFd read_end;
  UniqueFd write_end;
  ASSERT_TRUE(MakePipe(read_end, write_end).ok());
  EXPECT_NE(::fcntl(read_end.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(write_end.get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(::write(write_end.get(), "abc", 3), 3);
  char buf[4] = {};
  EXPECT_EQ(::read(read_end.get(), buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf), "abc");
}

// The writer blocks on a full pipe again and again while the reader drains
// it, and each time it may be interrupted: before anything moved (EINTR) or
// after part of the data did (a short count). Every byte arrives once, in
// order.
TEST(WriteAll, EveryByteArrivesThroughInterruptedAndPartialWrites) {
  testing::InterruptingSignal usr1;
  UniqueFd read_end;
  UniqueFd write_end;
  ASSERT_TRUE(MakePipe(read_end, write_end).ok());
  const std::string data = Pattern((1 << 20) + 7);

  std::atomic<bool> done{false};
  WriteResult result;
  std::thread writer([&] {
    result = WriteAll(write_end.get(), data);
    write_end.Reset();  // the reader sees the end even after a failure
    done = true;
  });
  std::string got;
  char buf[4096];
  for (;;) {
    // The first signal cuts the write that is waiting short; the second is
    // meant for the next write, waiting on the pipe that is still full.
    if (!done) usr1.Interrupt(writer);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) usr1.Interrupt(writer);
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();

  EXPECT_EQ(result.errnum, 0);
  EXPECT_EQ(result.written, data.size());
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the bytes arrived out of order or twice";
}

TEST(WriteAll, FailureTellsHowMuchWasWritten) {
  IgnoreBrokenPipes();
  const std::string data = Pattern(1 << 20);

  {
    SCOPED_TRACE("no reader");
    Pipe pipe;
    pipe.read_end.Reset();
    const WriteResult result = WriteAll(pipe.write_end.get(), data);
    EXPECT_EQ(result.errnum, EPIPE);
    EXPECT_EQ(result.written, 0u);
    EXPECT_EQ(WriteAll(pipe.write_end.get(), data, "/dev/stdout").error().message(),
              "write /dev/stdout: broken pipe");
  }
  {
    SCOPED_TRACE("not open for writing");
    Pipe pipe;
    EXPECT_EQ(WriteAll(pipe.read_end.get(), data, "/dev/stdout").error().message(),
              "write /dev/stdout: bad file descriptor");
  }
  {
    SCOPED_TRACE("full pipe that does not wait");
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK), 0);
    const WriteResult result = WriteAll(pipe.write_end.get(), data);
    EXPECT_EQ(result.errnum, EAGAIN);
    ASSERT_GT(result.written, 0u);
    ASSERT_LT(result.written, data.size());
    std::string got(result.written + 1, '\0');
    EXPECT_EQ(::read(pipe.read_end.get(), got.data(), got.size()),
              static_cast<ssize_t>(result.written));
    got.resize(result.written);
    EXPECT_TRUE(got == data.substr(0, result.written));
  }
  EXPECT_TRUE(WriteAll(-1, "", "/dev/stdout").ok()) << "nothing to write needs no descriptor";
}

TEST(WriteStatus, Texts) {
  struct Case {
    const char* name;
    WriteResult result;
    ShortWriteText short_text;
    const char* message;  // nullptr for success
  } cases[] = {
      {"all written", {5, 0}, ShortWriteText::kNamed, nullptr},
      {"failed", {2, EPIPE}, ShortWriteText::kNamed, "write /dev/stdout: broken pipe"},
      {"failed, bare",
       {0, ENOSPC},
       ShortWriteText::kBare,
       "write /dev/stdout: no space left on device"},
      {"short", {2, 0}, ShortWriteText::kNamed, "write /dev/stdout: short write"},
      {"short, bare", {0, 0}, ShortWriteText::kBare, "short write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors::Status st = WriteStatus(c.result, 5, "/dev/stdout", c.short_text);
    if (c.message == nullptr) {
      EXPECT_TRUE(st.ok());
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace sys
