// Decoding of a gzip-coded response body as it arrives, straight into the
// body's buffer.
#pragma once

#include <memory>
#include <string_view>

#include "body_buffer.h"
#include "errors/errors.h"

namespace http {

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes the next piece of coded input into `out`'s free space.
  // Concatenated gzip members decode as one stream.
  errors::Status Feed(std::string_view coded, BodyBuffer& out);
  // Called at the end of the body: fails when it ended inside a member.
  errors::Status Finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace http
