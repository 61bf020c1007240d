#include "http/testing/fetch.h"

#include <string_view>

#include "errors/errors.h"

namespace http::testing {

std::string Fetched::RequestError() const {
  return result.request_error ? result.request_error->message() : "";
}

std::string Fetched::BodyError() const {
  return result.body_error ? result.body_error->message() : "";
}

Fetched Fetch(const std::string& url, const http::HttpGetOptions& options) {
  Fetched got;
  got.result = http::HttpGet(
      url, [](int status) { return status == 200; },
      [&](std::string_view bytes) {
        got.body += bytes;
        return errors::Ok();
      },
      options);
  return got;
}

}  // namespace http::testing
