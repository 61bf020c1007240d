#include "proxy_env.h"

#include <cstdlib>

#include "text/ascii.h"

namespace http {

namespace {

// Always reached directly, whatever the environment says. libcurls before
// 7.86 take no address ranges and match each entry as a name, so the
// addresses themselves come first.
constexpr std::string_view kAlwaysDirect = "localhost,127.0.0.1,::1,127.0.0.0/8";

std::string FirstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  }
  return {};
}

bool ListsWildcard(std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Blanks, tabs included, as libcurl drops them around its own entries.
    const std::string_view entry = text::TrimBlanks(list.substr(0, comma));
    if (entry == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

ProxyEnvironment ReadProxyEnvironment() {
  return ProxyEnvironment{
      .https_proxy = FirstSet("HTTPS_PROXY", "https_proxy"),
      .http_proxy = FirstSet("HTTP_PROXY", "http_proxy"),
      .no_proxy = FirstSet("NO_PROXY", "no_proxy"),
  };
}

const ProxyEnvironment& ProxyEnvironmentOnce() {
  static const ProxyEnvironment once = ReadProxyEnvironment();
  return once;
}

ProxyRoute RouteFor(const ProxyEnvironment& env, std::string_view scheme) {
  ProxyRoute route;
  route.proxy = scheme == "https" ? env.https_proxy : scheme == "http" ? env.http_proxy : "";
  // The client honours "*" only as the whole list.
  if (ListsWildcard(env.no_proxy)) {
    route.no_proxy.assign(1, '*');
  } else {
    route.no_proxy = env.no_proxy;
    if (!route.no_proxy.empty()) route.no_proxy += ',';
    route.no_proxy += kAlwaysDirect;
  }
  return route;
}

}  // namespace http
