/*
 * Wraps each destination as an Output whose write callback takes one finished record. The
 * destination can be a raw descriptor, standard output followed by a shared RotatingFileWriter, or
 * the writer alone. Only the descriptor form fills direct_fd; both writer forms pass -1.
 */
#include "output.h"

#include <string>
#include <utility>

#include "sys/unique_fd.h"

namespace logger {

namespace {

errors::Status WriteRecord(int fd, const std::string& name, std::string_view record) {
  return sys::WriteStatus(sys::WriteAll(fd, record), record.size(), name,
                          sys::ShortWriteText::kBare);
}

}  // namespace

Output FdOutput(int fd, std::string name) {
  return {[fd, name = std::move(name)](std::string_view record) {
            return WriteRecord(fd, name, record);
          },
          fd};
}

Output ConsoleTee(int stdout_fd, std::shared_ptr<RotatingFileWriter> file) {
  return {[stdout_fd, file = std::move(file)](std::string_view record) -> errors::Status {
            if (auto st = WriteRecord(stdout_fd, "/dev/stdout", record); !st.ok()) return st;
            return file->Write(record);
          },
          -1};
}

Output FileOutput(std::shared_ptr<RotatingFileWriter> file) {
  return {[file = std::move(file)](std::string_view record) { return file->Write(record); }, -1};
}

}  // namespace logger
