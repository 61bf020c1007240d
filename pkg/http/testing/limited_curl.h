// Capabilities of an older or more limited libcurl, for tests.
#pragma once

#include <vector>

#include "http/curl_capabilities.h"

namespace http::testing {

// The loaded libcurl's capabilities, changed into those of an older or a
// more limited one: `version` (when not 0) in place of its own, less the
// `dropped` feature bits, with the `refused` options refused.
http::CurlCapabilities LimitedCurl(unsigned int version, int dropped = 0,
                                   std::vector<int> refused = {});

}  // namespace http::testing
