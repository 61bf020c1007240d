#include "process/testing/stuck_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <linux/fuse.h>
#include <sched.h>
#include <sys/mount.h>
#endif

namespace process::testing {

using Clock = std::chrono::steady_clock;

#if defined(__linux__)

namespace {

std::string Failed(const char* what, int errnum) {
  return std::string(what) + ": " + std::strerror(errnum);
}

// The answer to the kernel's first request, in the short form of protocol
// 7.22, which kernels of later protocols take as well.
void AnswerInit(int device, uint64_t unique) {
  struct {
    fuse_out_header header;
    char init[FUSE_COMPAT_22_INIT_OUT_SIZE];
  } answer{};
  fuse_init_out out{};
  out.major = FUSE_KERNEL_VERSION;
  out.minor = 22;
  out.max_write = 4096;
  std::memcpy(answer.init, &out, sizeof answer.init);
  answer.header.len = sizeof answer;
  answer.header.unique = unique;
  (void)::write(device, &answer, sizeof answer);
}

}  // namespace

StuckFile::StuckFile(std::string mount_point, std::chrono::seconds release_after)
    : mount_point_(std::move(mount_point)) {
  device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) {
    error_ = Failed("open /dev/fuse", errno);
    return;
  }
  if (::pipe2(stop_, O_CLOEXEC) != 0) {
    error_ = Failed("pipe", errno);
    return;
  }
  // In a mount namespace of the calling thread's own, so that nothing else
  // on the machine comes across the mount and hangs on it.
  if (::unshare(CLONE_NEWNS) != 0) {
    error_ = Failed("unshare", errno);
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error_ = Failed("mount --make-rprivate /", errno);
    return;
  }
  const std::string options =
      "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("stuck", mount_point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = Failed("mount fuse", errno);
    return;
  }
  mounted_ = true;
  daemon_ = std::thread(&StuckFile::Serve, this, Clock::now() + release_after);
}

void StuckFile::Serve(Clock::time_point release_at) {
  // Large enough for any request the kernel sends with a max_write of 4096.
  std::vector<char> request(FUSE_MIN_READ_BUFFER + 4096 + 4096);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(release_at - Clock::now());
    struct pollfd ready[2] = {{device_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    const int n = ::poll(ready, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) released_early_ = true;
    if (n <= 0 || ready[1].revents != 0 || (ready[0].revents & ~POLLIN) != 0) break;
    const ssize_t got = ::read(device_, request.data(), request.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) break;
    fuse_in_header header;
    std::memcpy(&header, request.data(), sizeof header);
    if (header.opcode == FUSE_INIT) {
      AnswerInit(device_, header.unique);
    } else {
      ++taken_;  // and never answered
    }
  }
  // Closing the daemon's end aborts the connection: every request still
  // waiting fails, and so every process waiting on one goes on.
  ::close(device_);
  device_ = -1;
}

StuckFile::~StuckFile() {
  if (stop_[1] >= 0) ::close(stop_[1]);
  if (daemon_.joinable()) daemon_.join();
  if (mounted_) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
  if (device_ >= 0) ::close(device_);
  if (stop_[0] >= 0) ::close(stop_[0]);
}

#else

StuckFile::StuckFile(std::string mount_point, std::chrono::seconds)
    : mount_point_(std::move(mount_point)), error_("needs Linux's FUSE") {}

StuckFile::~StuckFile() = default;

void StuckFile::Serve(Clock::time_point) {}

#endif

bool StuckFile::TookRequest(std::chrono::milliseconds most) const {
  const Clock::time_point give_up = Clock::now() + most;
  while (taken_ == 0) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace process::testing
