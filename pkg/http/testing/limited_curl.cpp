#include "http/testing/limited_curl.h"

#include <utility>

namespace http::testing {

http::CurlCapabilities LimitedCurl(unsigned int version, int dropped, std::vector<int> refused) {
  http::CurlCapabilities caps = http::CurlCapabilitiesNow();
  if (version != 0) caps.version = version;
  caps.features &= ~dropped;
  caps.refused = std::move(refused);
  return caps;
}

}  // namespace http::testing
