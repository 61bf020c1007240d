#include "eintr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "sys/testing/interrupting_signal.h"
#include "unique_fd.h"

namespace sys {
namespace {

TEST(RetryOnEintr, ReadInterruptedBySignalIsTriedAgainAndCompletes) {
  testing::InterruptingSignal usr1;
  UniqueFd read_end;
  UniqueFd write_end;
  ASSERT_TRUE(MakePipe(read_end, write_end).ok());

  std::atomic<int> tries{0};
  std::atomic<bool> returned{false};
  ssize_t result = 0;
  int error = 0;
  char byte = 0;
  std::thread reader([&] {
    result = RetryOnEintr([&] {
      tries.fetch_add(1);
      return ::read(read_end.get(), &byte, 1);
    });
    error = errno;
    returned = true;
  });

  // Nothing is written yet, so a second try means the first read came back
  // with EINTR. Signals that arrive before the read blocks only run the handler.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tries.load() < 2 && !returned && std::chrono::steady_clock::now() < deadline) {
    usr1.Interrupt(reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int tries_before_data = tries.load();
  ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
  reader.join();

  EXPECT_GE(tries_before_data, 2) << "no read was interrupted";
  EXPECT_EQ(result, 1) << "errno " << error;
  EXPECT_EQ(byte, 'x');
}

TEST(RetryOnEintr, OtherOutcomesAreReturnedAfterOneTry) {
  UniqueFd read_end;
  UniqueFd write_end;
  ASSERT_TRUE(MakePipe(read_end, write_end).ok());
  ASSERT_EQ(::fcntl(read_end.get(), F_SETFL, O_NONBLOCK), 0);
  char byte = 0;
  int tries = 0;
  auto read_once = [&] {
    ++tries;
    return ::read(read_end.get(), &byte, 1);
  };

  // Success.
  ASSERT_EQ(::write(write_end.get(), "y", 1), 1);
  EXPECT_EQ(RetryOnEintr(read_once), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(tries, 1);

  // Another failure keeps its errno.
  tries = 0;
  EXPECT_EQ(RetryOnEintr(read_once), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(tries, 1);

  // The end of the data.
  write_end.Reset();
  tries = 0;
  EXPECT_EQ(RetryOnEintr(read_once), 0);
  EXPECT_EQ(tries, 1);
}

}  // namespace
}  // namespace sys
