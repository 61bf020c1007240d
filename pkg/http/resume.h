// Asking again for a body that broke off, by the GET's ResumePolicy
// (http_get.h has the rules in words). Private to pkg/http.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "body_buffer.h"
#include "curl_setup.h"
#include "http_get.h"
#include "range_head.h"

namespace http {

// What the requests of one GET leave behind for resuming its body, kept up
// to date as they run.
struct ResumeTrack {
  RangeHead head;              // the head read last
  CurlRequest request;         // the request sent last
  std::uint64_t received = 0;  // bytes the sink took since the body (last) started
  bool sink_failed = false;    // the sink refused bytes: nothing is asked again
};

// `sink`, counting what it takes into `track`.
BodySink CountingSink(BodySink sink, ResumeTrack& track);

// The GET of `url` (FollowRedirects), and as many requests again as its
// body needs by `client.options->resume`. `client.track` must be set and
// the body buffer's sink be a CountingSink into it.
HttpGetResult GetResuming(const CurlClient& client, const std::string& url,
                          const std::function<bool(int)>& wants_body, BodyBuffer& body);

}  // namespace http
