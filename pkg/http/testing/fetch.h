// A GET into memory, for the HTTP client's tests.
#pragma once

#include <string>

#include "http/http_get.h"

namespace http::testing {

// What a GET came to, with the body as its sink received it.
struct Fetched {
  http::HttpGetResult result;
  std::string body;
  // The texts of the result's errors, empty where there is none.
  std::string RequestError() const;
  std::string BodyError() const;
};
// A GET of `url` into memory that wants the body of a 200 response only.
Fetched Fetch(const std::string& url, const http::HttpGetOptions& options = {});

}  // namespace http::testing
