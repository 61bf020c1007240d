#include "loopback.h"

#include <gtest/gtest.h>

#include <string>

#include "http_url.h"

namespace http {
namespace {

TEST(Ipv4Number, ReadsTheResolversNumericForms) {
  struct Case {
    std::string host;
    std::optional<uint32_t> want;
  } cases[] = {
      {"127.0.0.1", 0x7f000001},   {"127.1", 0x7f000001},        {"127.1.2", 0x7f010002},
      {"2130706433", 0x7f000001},  {"0x7f.1", 0x7f000001},       {"0X7F000001", 0x7f000001},
      {"0177.0.0.1", 0x7f000001},  {"10.65535", 0x0a00ffff},     {"255.255.255.255", 0xffffffff},
      {"4294967295", 0xffffffff},  {"4294967296", std::nullopt}, {"256.0.0.1", std::nullopt},
      {"127.1.256", 0x7f010100},   {"127.256.1", std::nullopt},  {"127.0.0.256", std::nullopt},
      {"1.2.3.4.5", std::nullopt}, {"127.0.0.1.", std::nullopt}, {".127.0.0.1", std::nullopt},
      {"127..1", std::nullopt},    {"08.0.0.1", std::nullopt},   {"0x", std::nullopt},
      {"0xg", std::nullopt},       {"127.0.0.1x", std::nullopt}, {"", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(Ipv4Number(c.host), c.want);
  }
}

TEST(IsLoopbackHost, KnowsEverySpellingOfLoopback) {
  for (const char* host : {"localhost",
                           "LOCALHOST",
                           "localhost.",
                           "a.localhost",
                           "a.LocalHost.",
                           "127.0.0.1",
                           "127.0.0.2",
                           "127.1.2.3",
                           "127.255.255.255",
                           "127.1",
                           "2130706433",
                           "0x7f.1",
                           "0177.1",
                           "[::1]",
                           "::1",
                           "[0:0:0:0:0:0:0:1]",
                           "[::0001]",
                           "[::1%lo0]",
                           "[::ffff:127.0.0.1]",
                           "[::FFFF:7f01:203]",
                           "::ffff:127.9.9.9"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host :
       {"", "localhost.example.com", "notlocalhost", "localhost..", "128.0.0.1", "126.255.255.255",
        "2130706431", "127.0.0.1.", "127.0.0.1.example.com", "0.0.0.0", "[::]", "[::2]",
        "[::127.0.0.1]", "[::ffff:10.0.0.1]", "[fe80::1]", "10.0.0.1", "updates.example.org"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

// The host as the loaded libcurl's address parser gives it: the same
// decision whatever that parser writes the host as.
TEST(IsLoopbackHost, OfTheHostLibcurlReadsFromAnAddress) {
  struct Case {
    std::string url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.2/x", true},
      {"https://127.1.2.3:8443/x", true},
      {"http://127.1/x", true},
      {"http://2130706433/x", true},
      {"http://u:p@localhost./x", true},
      {"HTTPS://LOCALHOST:1/x", true},
      {"http://[0:0:0:0:0:0:0:1]:80/x", true},
      {"http://[::1]/x", true},
      {"http://[::ffff:127.0.0.1]/x", true},
      {"http://updates.example.org/x", false},
      {"http://127.0.0.1.example.org/x", false},
      {"http://[::ffff:10.1.2.3]/x", false},
      {"not an address", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " host " + HostOf(c.url));
    EXPECT_EQ(IsLoopbackHost(HostOf(c.url)), c.loopback);
  }
}

}  // namespace
}  // namespace http
