// The redirects of a GET: which responses send the client on, how many
// requests one GET may send, and the request that follows a redirect, beside
// the loop that sends them (http_get.h has the rules in words). Private to
// pkg/http.
#pragma once

#include <functional>
#include <string>

#include "body_buffer.h"
#include "curl_setup.h"
#include "http_get.h"

namespace http {

// Whether a final response with status `code` and the Location `location`
// (empty: none) is followed. Other 3xx codes (300, 304, 305, ...), and
// redirects without a Location, end the GET as its final response.
bool IsFollowedRedirect(int code, const std::string& location);

// Sends the requests of one GET of `url` (with `referer`, empty: none) with
// `client`, from the first to the final response, whose body goes to `body`
// when `wants_body` of its status code says so.
HttpGetResult FollowRedirects(const CurlClient& client, const std::string& url,
                              const std::function<bool(int)>& wants_body, BodyBuffer& body,
                              const std::string& referer = "");

}  // namespace http
