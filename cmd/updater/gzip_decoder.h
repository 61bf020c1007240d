// Decoding of a gzip-coded response body as it arrives, into one 32 KiB
// buffer that is handed on each time it fills.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "errors/errors.h"

namespace updater {

// Takes the bytes of a body in order; an error stops the transfer.
using BodySink = std::function<errors::Status(std::string_view bytes)>;

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes the next piece of coded input, handing the decoded bytes to `sink`.
  // Concatenated gzip members decode as one stream.
  errors::Status Feed(std::string_view coded, const BodySink& sink);
  // Called at the end of the body: fails when it ended inside a member.
  errors::Status Finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace updater
