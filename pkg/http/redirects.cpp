#include "redirects.h"

#include <fmt/format.h>

#include <utility>

#include "http_exchange.h"
#include "http_url.h"
#include "url_mask.h"

namespace http {

namespace {

// Requests in one GET, the first included.
constexpr int kMaxRequests = 10;

// The request that follows `previous`, whose response (the `count`th of the
// GET) sent the client on to `location`.
errors::Result<CurlRequest> FollowRedirect(const CurlRequest& previous, const std::string& location,
                                           int count) {
  auto next = ResolveReference(previous.url, location);
  if (!next.ok()) {
    return GetError(previous.url, fmt::format("bad Location \"{}\": {}", MaskURLPassword(location),
                                              next.error().message()));
  }
  if (count == kMaxRequests) {
    return GetError(next.value(),
                    fmt::format("too many redirects: gave up after {} requests", kMaxRequests));
  }
  // No Referer tells a plain-http server what was fetched over https.
  const bool downgrade = SchemeOf(previous.url) == "https" && SchemeOf(next.value()) == "http";
  return CurlRequest{std::move(next.value()), downgrade ? std::string() : RefererOf(previous.url)};
}

}  // namespace

bool IsFollowedRedirect(int code, const std::string& location) {
  const bool followed = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
  return followed && !location.empty();
}

HttpGetResult FollowRedirects(const CurlClient& client, const std::string& url,
                              const std::function<bool(int)>& wants_body, BodyBuffer& body,
                              const std::string& referer) {
  CurlRequest request{url, referer};
  for (int count = 1;; ++count) {
    ExchangeOutcome outcome = RunExchange(client, request, wants_body, body);
    if (!outcome.location) return std::move(outcome.result);
    errors::Result<CurlRequest> next = FollowRedirect(request, *outcome.location, count);
    if (!next.ok()) return Failure(next.error());
    request = std::move(next.value());
  }
}

}  // namespace http
