#include "proxy_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sys/testing/env.h"

namespace http {
namespace {

using namespace sys::testing;

TEST(ProxyEnvironment, UpperCaseFirstAndEmptyCountsAsUnset) {
  ScopedEnv a("HTTPS_PROXY", "http://upper:1"), b("https_proxy", "http://lower:1");
  ScopedEnv c("HTTP_PROXY", ""), d("http_proxy", "http://lower:2");
  ScopedEnv e("NO_PROXY", std::nullopt), f("no_proxy", "example.com");
  const ProxyEnvironment env = ReadProxyEnvironment();
  EXPECT_EQ(env.https_proxy, "http://upper:1");
  EXPECT_EQ(env.http_proxy, "http://lower:2");
  EXPECT_EQ(env.no_proxy, "example.com");
}

// In a process of its own (the death-test child starts afresh), so that
// nothing has read the variables before.
TEST(ProxyEnvironment, IsReadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string seen;
        {
          std::optional<ScopedEnv> first;
          first.emplace("HTTPS_PROXY", "http://first:1");
          seen += ProxyEnvironmentOnce().https_proxy + " ";
          first.reset();
          ScopedEnv second("HTTPS_PROXY", "http://second:1");
          seen += ProxyEnvironmentOnce().https_proxy;
        }
        std::fputs(seen.c_str(), stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^http://first:1 http://first:1$");
}

TEST(RouteFor, PicksTheSchemesProxyAndKeepsLoopbackDirect) {
  const ProxyEnvironment env{"http://s:1", "http://p:1", "example.com, .corp"};
  struct Case {
    ProxyEnvironment env;
    std::string scheme, proxy, no_proxy;
  } cases[] = {
      {env, "https", "http://s:1", "example.com, .corp,localhost,127.0.0.1,::1,127.0.0.0/8"},
      {env, "http", "http://p:1", "example.com, .corp,localhost,127.0.0.1,::1,127.0.0.0/8"},
      {{"", "", ""}, "https", "", "localhost,127.0.0.1,::1,127.0.0.0/8"},
      {{"http://s:1", "", "a.com, *"}, "https", "http://s:1", "*"},
      // Found by proxy_env_fuzz: a tab beside the "*" hid it, and libcurl,
      // which honours "*" only as the whole list, went through the proxy.
      {{"http://s:1", "", "l, *\t"}, "https", "http://s:1", "*"},
      {{"", "http://p:1", "\t*\t,a.com"}, "http", "http://p:1", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme + " " + c.env.no_proxy);
    const ProxyRoute route = RouteFor(c.env, c.scheme);
    EXPECT_EQ(route.proxy, c.proxy);
    EXPECT_EQ(route.no_proxy, c.no_proxy);
  }
}

// How libcurls before 7.86 (macOS 11's 7.64.1) match a host against the
// no-proxy list: "*" as the whole list, or an entry (a leading dot dropped)
// that equals the host's name or its end after a dot, case aside; entries
// are split at commas and blanks. Address ranges are not understood.
bool BypassedBefore786(std::string_view host, std::string_view list) {
  if (list == "*") return true;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string name = lower(host);
  size_t at = 0;
  while (at < list.size()) {
    at = list.find_first_not_of(", ", at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(list.find_first_of(", ", at), list.size());
    std::string_view entry = list.substr(at, end - at);
    at = end;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    const std::string e = lower(entry);
    if (e.size() > name.size() || !name.ends_with(e)) continue;
    if (e.size() == name.size() || name[name.size() - e.size() - 1] == '.') return true;
  }
  return false;
}

// What the route hands libcurl keeps loopback direct for an older libcurl
// too; a proxied host stays proxied.
TEST(RouteFor, LoopbackIsDirectForLibcurlWithoutAddressRanges) {
  for (const std::string user_list : {"", "example.com", "example.com, .corp"}) {
    const ProxyRoute route = RouteFor({"http://s:1", "http://p:1", user_list}, "http");
    SCOPED_TRACE(route.no_proxy);
    for (const char* host : {"127.0.0.1", "localhost", "LOCALHOST", "::1", "[::1]"}) {
      EXPECT_TRUE(BypassedBefore786(host, route.no_proxy)) << host;
    }
    EXPECT_FALSE(BypassedBefore786("updates.example.org", route.no_proxy));
    EXPECT_FALSE(BypassedBefore786("10.0.0.1", route.no_proxy));
  }
}

}  // namespace
}  // namespace http
