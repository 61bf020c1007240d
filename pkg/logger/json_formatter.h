// JSON records: one object a line, members in ascending key order.
#pragma once

#include <string>
#include <string_view>

#include "record.h"

namespace logger {

struct JsonFormatter {
  // One record ending in a line feed; every value a JSON string.
  std::string Format(const Record& record) const;
};

// `text` as a JSON string literal, quotes included. "<", ">" and "&" become
// \u003c, \u003e and \u0026 so a record is safe inside HTML; bytes that are
// not valid UTF-8 become \ufffd so the output stays valid JSON.
std::string JsonString(std::string_view text);

}  // namespace logger
