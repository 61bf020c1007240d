// key=value text records, and their colour form for a terminal.
#pragma once

#include <optional>
#include <string>

#include "record.h"

namespace logger {

class TextFormatter {
 public:
  // One record ending in a line feed. `direct_fd` is the descriptor of the
  // output when that output is directly an open file of the process, else -1.
  // The first call decides for good whether the colour form is used: only when
  // `direct_fd` is a terminal (its terminal attributes can be read).
  std::string Format(const Record& record, int direct_fd);

 private:
  std::optional<bool> colour_;
};

// The two forms, usable without the decision.
std::string PlainTextRecord(const Record& record);
std::string ColourTextRecord(const Record& record);

}  // namespace logger
