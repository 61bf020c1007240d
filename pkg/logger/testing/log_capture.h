// The shared logger's records, collected for a test.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace logger::testing {

// Collects the shared logger's records until the end of the scope, then sends
// them to standard error again. Records may come from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Records() const;
  // The records whose text holds `text`, in order.
  std::vector<std::string> Matching(const std::string& text) const;
  std::size_t size() const;
  // Expects exactly one record for each message, holding it, in this order.
  void ExpectMessages(const std::vector<std::string>& messages) const;

 private:
  struct Shared;
  // Shared with the output the logger holds.
  std::shared_ptr<Shared> shared_;
};

}  // namespace logger::testing
