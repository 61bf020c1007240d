// The proxy settings of the environment, and the route a request takes by
// them.
#pragma once

#include <string>
#include <string_view>

namespace http {

struct ProxyEnvironment {
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy
};

// Reads the variables now; a variable set to the empty text counts as unset.
ProxyEnvironment ReadProxyEnvironment();

// The variables as they were at the first call in this process.
const ProxyEnvironment& ProxyEnvironmentOnce();

// How a request for an address with `scheme` ("http", "https") goes out.
struct ProxyRoute {
  std::string proxy;     // the proxy address, empty for direct
  std::string no_proxy;  // hosts reached directly even so: the user's list,
                         // localhost and the loopback addresses
};
ProxyRoute RouteFor(const ProxyEnvironment& env, std::string_view scheme);

}  // namespace http
