#include "logger/testing/log_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string_view>
#include <utility>

#include "errors/errors.h"
#include "logger/shared_logger.h"

namespace logger::testing {

struct LogCapture::Shared {
  mutable std::mutex mu;
  std::vector<std::string> records;
};

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  logger::SharedLogger().SetOutput(logger::Output{[shared = shared_](std::string_view record) {
                                                    std::lock_guard lock(shared->mu);
                                                    shared->records.emplace_back(record);
                                                    return errors::Ok();
                                                  },
                                                  -1});
}

LogCapture::~LogCapture() {
  logger::SharedLogger().SetOutput(logger::Output{[](std::string_view record) {
                                                    (void)::write(2, record.data(), record.size());
                                                    return errors::Ok();
                                                  },
                                                  2});
}

std::vector<std::string> LogCapture::Records() const {
  std::lock_guard lock(shared_->mu);
  return shared_->records;
}

std::vector<std::string> LogCapture::Matching(const std::string& text) const {
  std::vector<std::string> out;
  for (std::string& record : Records()) {
    if (record.find(text) != std::string::npos) out.push_back(std::move(record));
  }
  return out;
}

std::size_t LogCapture::size() const {
  return Records().size();
}

void LogCapture::ExpectMessages(const std::vector<std::string>& messages) const {
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_NE(records[i].find(messages[i]), std::string::npos)
        << "record " << records[i] << " lacks " << messages[i];
  }
}

}  // namespace logger::testing
