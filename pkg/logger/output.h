// Where finished records go: one whole record per write.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "errors/errors.h"
#include "rotating_file_writer.h"

namespace logger {

struct Output {
  std::function<errors::Status(std::string_view record)> write;
  // The descriptor when the output is directly an open file of the process;
  // -1 for the console tee and the file writer. Only such an output can be a
  // terminal for the colour decision.
  int direct_fd = -1;
};

// An open file of the process, e.g. standard error; `name` appears in errors.
Output FdOutput(int fd, std::string name);

// Standard output first, then the log file. A failed or short console write
// fails the record before it reaches the file.
Output ConsoleTee(int stdout_fd, std::shared_ptr<RotatingFileWriter> file);

// The log file alone.
Output FileOutput(std::shared_ptr<RotatingFileWriter> file);

}  // namespace logger
