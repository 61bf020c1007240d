// One request of a GET and its response, the step that the redirect loop
// of HttpGet repeats. Private to pkg/http.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "body_buffer.h"
#include "curl_setup.h"
#include "errors/errors.h"
#include "http_get.h"

namespace http {

// A failure of the GET as a request of `url` shows it: `Get "URL": REASON`,
// with the password masked.
errors::Error GetError(const std::string& url, std::string_view reason,
                       errors::Kind kind = errors::Kind::kOther);

// What a GET that failed with `error` before a final response came to.
HttpGetResult Failure(errors::Error error);

// What one request came to.
struct ExchangeOutcome {
  // Set when the response is a redirect to follow: its Location as sent.
  // `result` is then empty.
  std::optional<std::string> location;
  // Otherwise what the GET came to: a failure, or the final response.
  HttpGetResult result;
};

// Sends `request` and reads its response: the body goes to `body` when
// `wants_body` of the status code says so.
ExchangeOutcome RunExchange(const CurlClient& client, const CurlRequest& request,
                            const std::function<bool(int)>& wants_body, BodyBuffer& body);

}  // namespace http
