// Appends records to a log file and moves the file aside under a time-stamped
// backup name before it would grow past its size limit.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "clock.h"
#include "errors/errors.h"
#include "sys/unique_fd.h"

namespace logger {

inline constexpr std::int64_t kMegabyte = 1048576;

class RotatingFileWriter {
 public:
  // Nothing is opened until the first record. `now` stamps backup names.
  RotatingFileWriter(std::string path, std::int64_t max_bytes, Clock now = SystemNow);

  // Appends one whole record, rotating first when it would not fit. Safe to
  // call from several threads.
  errors::Status Write(std::string_view record);

  const std::string& path() const { return path_; }

 private:
  errors::Status OpenFirst(std::size_t record_length);
  errors::Status CreateNew();
  errors::Status Rotate();

  const std::string path_;
  const std::int64_t max_bytes_;
  const Clock now_;

  std::mutex mu_;  // guards file_ and size_
  sys::UniqueFd file_;
  std::int64_t size_ = 0;  // our own count; appends by others go unnoticed until reopening
};

// Where `path` is moved on rotation at time `t`: same directory, the base
// name's stem (up to its last "."), "-", the UTC stamp, and the extension
// ("/tmp/updater.log" -> "/tmp/updater-2024-03-05T14-07-09.532.log").
std::string BackupName(std::string_view path, TimePoint t);

}  // namespace logger
