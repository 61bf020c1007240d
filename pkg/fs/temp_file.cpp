#include "temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "sys/eintr.h"

#if !UPDATER_HAVE_ARC4RANDOM
#include <sys/random.h>  // getentropy
#endif

namespace fs {

namespace {

constexpr int kMaxAttempts = 10'000;

}  // namespace

// The moved-from value names no file, so it removes none.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::exchange(other.path_, std::string())),
      keep_(other.keep_) {}

TempFile::~TempFile() {
  fd_.Reset();
  // The outcome is ignored: nothing is left to tell.
  if (!keep_ && !path_.empty()) ::unlink(path_.c_str());
}

errors::Status TempFile::WriteAll(std::string_view bytes) const {
  return sys::WriteAll(fd_.get(), bytes, path_);
}

const std::string& TempFile::Keep() {
  keep_ = true;
  return path_;
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

std::uint32_t SystemRandom() {
#if UPDATER_HAVE_ARC4RANDOM
  return arc4random();
#else
  std::uint32_t n = 0;
  if (getentropy(&n, sizeof n) == 0) return n;
  // Only a kernel without the call gets here; the exclusive create still
  // keeps names unique, the clock merely spreads them.
  return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() *
                                    2654435761u);
#endif
}

errors::Result<TempFile> CreateTempFile(const std::string& dir, std::string_view pattern,
                                        RandomSource random) {
  std::string prefix(pattern), suffix;
  if (const size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  std::string dir_part = dir;
  if (dir_part.empty() || dir_part.back() != '/') dir_part += '/';

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string path = dir_part + prefix + std::to_string(random()) + suffix;
    sys::UniqueFd fd(sys::RetryOnEintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
    if (fd.valid()) return TempFile(std::move(fd), std::move(path));
    if (errno != EEXIST) return errors::SysError("open", path, errno);
  }
  return errors::SysError("open", dir_part + prefix + "*" + suffix, EEXIST);
}

}  // namespace fs
