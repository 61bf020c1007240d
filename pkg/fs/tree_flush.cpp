#include "tree_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "full_sync.h"
#include "path.h"
#include "sys/eintr.h"

namespace fs {

errors::Result<TreeFlush> TreeFlush::Begin(const std::string& root) {
  // The nearest directory above the tree that exists now; the ones between
  // are made by the copy. Opened before anything is written: on Linux, a
  // flush of the file system reports the write-back failures that came after
  // its descriptor was opened, those of files already closed included.
  std::string dir = DirName(root);
  for (;;) {
    sys::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) return TreeFlush(std::move(fd), dir);
    const int err = errno;
    // Write and search permission are all that the copy needs of the folder
    // (mode 0311 is enough); the flush then keeps the first entry that the
    // copy makes, opened before anything is written inside it.
    if (err == EACCES) return TreeFlush(sys::UniqueFd(), dir);
    std::string up = DirName(dir);
    if (err != ENOENT || up == dir) return errors::SysError("open", dir, err);
    dir = std::move(up);
  }
}

void TreeFlush::KeepFirstDir(const std::string& path) {
  if (parent_fd_.valid()) return;
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return;
  parent_fd_ = std::move(fd);
  parent_ = path;
}

// The copy shares the file's open, made before its content was written, so
// a flush through it reports the write-back failures of the whole file.
void TreeFlush::KeepFirstFile(int fd, const std::string& path) {
  if (parent_fd_.valid()) return;
  sys::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return;
  parent_fd_ = std::move(copy);
  parent_ = path;
}

#if defined(__linux__)

// Flushing file by file costs a journal commit each, several times what the
// copy itself takes; one flush of the whole file system at the end writes the
// same data in one pass. syncfs(2) writes back every dirty file and directory
// of the file system, commits its journal and empties the drive's cache, and
// (since Linux 5.8) fails when a write-back failed since `parent_fd_` was
// opened.
//
// A large file's write-back is started as soon as its content is in,
// without waiting for it: the drive then writes while the copy goes on, and
// the flush at the end waits only for what is still on its way. Small files
// are left to that flush, which writes them together; started one by one,
// each would be a request of its own. Starting a write-back changes nothing
// of what the flush promises or reports: one that fails marks the file
// system, and syncfs(2) reports it.
errors::Status TreeFlush::FileWritten(int fd, const std::string& path, off_t size) {
  KeepFirstFile(fd, path);
  if (size >= kEarlyWriteBack) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return errors::Ok();
}

void TreeFlush::DirMade(const std::string& path) {
  KeepFirstDir(path);
}

errors::Status TreeFlush::Finish() {
  if (!parent_fd_.valid()) {
    // Nothing of the tree could be opened (a link alone, or entries whose
    // modes deny their owner reading, in a folder that may not be read):
    // every file system is flushed instead, which reports no failure.
    ::sync();
    return errors::Ok();
  }
  if (::syncfs(parent_fd_.get()) != 0) return errors::SysError("syncfs", parent_, errno);
  return errors::Ok();
}

#else

namespace {

errors::Status Fsync(int fd, const std::string& path) {
  if (sys::RetryOnEintr([&] { return ::fsync(fd); }) != 0) {
    return errors::SysError("fsync", path, errno);
  }
  return errors::Ok();
}

}  // namespace

// Elsewhere each file is flushed as it is completed, and each directory
// once the walk is over, when its entries and mode are final.
errors::Status TreeFlush::FileWritten(int fd, const std::string& path, off_t) {
  KeepFirstFile(fd, path);
  return Fsync(fd, path);
}

void TreeFlush::DirMade(const std::string& path) {
  KeepFirstDir(path);
  dirs_.push_back(path);
}

errors::Status TreeFlush::Finish() {
  for (const std::string& dir : dirs_) {
    sys::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A directory whose mode denies its owner reading cannot be opened for a
    // flush; rather than refuse a bundle for that, it is left to the file
    // system's own write-back.
    if (!fd.valid() && errno == EACCES) continue;
    if (!fd.valid()) return errors::SysError("open", dir, errno);
    if (auto flushed = Fsync(fd.get(), dir); !flushed.ok()) return flushed;
  }
  // Nothing of the tree could be opened in a folder that may not be read:
  // the files and directories were flushed one by one above, and the
  // folder's own entry for the tree is left to the file system.
  if (!parent_fd_.valid()) return errors::Ok();
  if (auto flushed = Fsync(parent_fd_.get(), parent_); !flushed.ok()) return flushed;
#if defined(__APPLE__)
  // On macOS fsync(2) hands the data to the drive, which may keep it in its
  // own cache, write it in any order, and lose it at a power cut.
  // F_FULLFSYNC also asks the drive to write everything it holds to the
  // medium, for the whole volume, so one call covers every file flushed
  // above. A file system that has no such request (network volumes, exFAT,
  // some external drives) refuses it; the fsync calls above are then all
  // there is to ask.
  if (::fcntl(parent_fd_.get(), F_FULLFSYNC) != 0 && !FullSyncUnsupported(errno)) {
    return errors::SysError("fcntl F_FULLFSYNC", parent_, errno);
  }
#endif
  return errors::Ok();
}

#endif

}  // namespace fs
