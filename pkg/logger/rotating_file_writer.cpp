#include "rotating_file_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "fs/make_dirs.h"
#include "fs/path.h"
#include "log_file.h"
#include "timestamp.h"

namespace logger {

std::string BackupName(std::string_view path, TimePoint t) {
  std::string_view base = fs::BaseName(path);
  std::string_view dir = path.substr(0, path.size() - base.size());  // with its "/"
  std::size_t dot = base.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? base : base.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? "" : base.substr(dot);
  return fmt::format("{}{}-{}{}", dir, stem, UtcBackupStamp(t), ext);
}

RotatingFileWriter::RotatingFileWriter(std::string path, std::int64_t max_bytes, Clock now)
    : path_(std::move(path)), max_bytes_(max_bytes), now_(std::move(now)) {}

errors::Status RotatingFileWriter::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  auto length = static_cast<std::int64_t>(record.size());
  if (length > max_bytes_) {
    return errors::Error(
        fmt::format("write length {} exceeds maximum file size {}", length, max_bytes_));
  }
  if (!file_.valid()) {
    if (auto st = OpenFirst(record.size()); !st.ok()) return st;
  }
  if (size_ + length > max_bytes_) {
    if (auto st = Rotate(); !st.ok()) return st;
  }
  const sys::WriteResult result = sys::WriteAll(file_.get(), record);
  size_ += static_cast<std::int64_t>(result.written);
  return sys::WriteStatus(result, record.size(), path_, sys::ShortWriteText::kBare);
}

errors::Status RotatingFileWriter::OpenFirst(std::size_t record_length) {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return CreateNew();
    return errors::Error::Wrap("error getting log file info",
                               errors::SysError("lstat", path_, err));
  }
  // Here "equal" already rotates: a file left behind by an earlier run that
  // this record would fill exactly is started afresh. Once the file is ours,
  // writing may fill it to the limit and rotates only past it (see Write).
  if (st.st_size + static_cast<std::int64_t>(record_length) >= max_bytes_) return Rotate();

  // Whatever cannot be opened as the log (a named pipe, a second name of
  // another file) is moved aside like a file that cannot be opened at all.
  errors::Result<sys::UniqueFd> fd = OpenLogFile(path_, O_APPEND);
  if (!fd.ok()) return CreateNew();
  struct stat opened {};
  size_ = ::fstat(fd.value().get(), &opened) == 0 ? opened.st_size : st.st_size;
  file_ = std::move(fd.value());
  return errors::Ok();
}

errors::Status RotatingFileWriter::CreateNew() {
  if (auto st = fs::MakeDirs(fs::DirName(path_), 0755); !st.ok()) {
    return errors::Error::Wrap("can't make directories for new logfile", st.error());
  }

  mode_t mode = 0600;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    // Keep the old file's permission bits; anything that is not a regular
    // file (a planted link, say) is only moved aside and gets the default.
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    std::string backup = BackupName(path_, now_());
    if (::rename(path_.c_str(), backup.c_str()) != 0) {
      int err = errno;
      return errors::Error::Wrap("can't rename log file",
                                 errors::SysError("rename", path_, backup, err));
    }
  }

  // Truncated only once it is known to be the log alone: a rename onto a
  // second name of the same file moves nothing, so a hard link planted at
  // the backup name as well as at the path would still stand here.
  errors::Result<sys::UniqueFd> fd = OpenLogFile(path_, O_CREAT, mode);
  if (!fd.ok()) return errors::Error::Wrap("can't open new logfile", fd.error());
  if (::ftruncate(fd.value().get(), 0) != 0) {
    int err = errno;
    return errors::Error::Wrap("can't open new logfile", errors::SysError("truncate", path_, err));
  }
  file_ = std::move(fd.value());
  size_ = 0;
  return errors::Ok();
}

errors::Status RotatingFileWriter::Rotate() {
  if (file_.valid()) {
    int fd = file_.Release();
    if (::close(fd) != 0) {
      int err = errno;
      return errors::SysError("close", path_, err);
    }
  }
  return CreateNew();
}

}  // namespace logger
