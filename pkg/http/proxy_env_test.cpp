#include "proxy_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "download_test_support.h"

namespace http {
namespace {

using test_support::ScopedEnv;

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
      {env, "https", "http://s:1", "example.com, .corp,localhost,127.0.0.0/8,::1"},
      {env, "http", "http://p:1", "example.com, .corp,localhost,127.0.0.0/8,::1"},
      {{"", "", ""}, "https", "", "localhost,127.0.0.0/8,::1"},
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

}  // namespace
}  // namespace http
