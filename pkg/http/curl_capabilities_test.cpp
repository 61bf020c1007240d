#include "curl_capabilities.h"

#include <gtest/gtest.h>

#include "curl_handles.h"
#include "curl_options.h"
#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "http/testing/closed_port.h"
#include "http/testing/fetch.h"
#include "http/testing/http_server.h"
#include "http/testing/limited_curl.h"

namespace http {
namespace {

using namespace fs::testing;
using namespace http::testing;

TEST(CurlCapabilities, ChoosesByTheVersionOfTheLoadedLibrary) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const CurlCapabilities now = CurlCapabilitiesNow();
  EXPECT_EQ(now.version, info->version_num);
  EXPECT_EQ(now.features, info->features);
  EXPECT_TRUE(now.refused.empty());

  struct Case {
    unsigned int version;
    bool prereq_hook, protocol_names;
  } cases[] = {
      {kOldestCurl, false, false},
      {CurlVersionNumber(7, 79, 1), false, false},
      {CurlVersionNumber(7, 80, 0), true, false},
      {CurlVersionNumber(7, 84, 0), true, false},
      {CurlVersionNumber(7, 85, 0), true, true},
      {CurlVersionNumber(8, 0, 0), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.version);
    const CurlCapabilities caps = LimitedCurl(c.version);
    EXPECT_EQ(caps.HasPrereqHook(), c.prereq_hook);
    EXPECT_EQ(caps.HasProtocolNames(), c.protocol_names);
  }
  EXPECT_EQ(kOldestCurl, 0x074001u);
  EXPECT_FALSE(LimitedCurl(0, CURL_VERSION_HTTP2).HasHttp2());
}

// What a bare handle makes of `url`, restricted to http by `caps` or (with
// nullptr) not at all, following redirects itself.
CURLcode Fetch(const std::string& url, const CurlCapabilities* caps, std::string& body) {
  CurlEasy easy(curl_easy_init());
  if (!easy) return CURLE_FAILED_INIT;
  if (caps != nullptr) {
    if (const CURLcode rc = RestrictToHttp(easy.get(), *caps); rc != CURLE_OK) return rc;
  }
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  curl_write_callback collect = [](char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  };
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
  return curl_easy_perform(easy.get());
}

// Both forms of the restriction, the names of newer libcurls and the bitmask
// of older ones, keep libcurl itself from any other scheme, for the address
// and for a redirect, while http still works. The names are tried only
// where the loaded libcurl knows them (7.85 and later).
TEST(RestrictToHttp, RefusesOtherSchemesInEitherForm) {
  fs::testing::ScopedTempDir dir;
  fs::testing::WriteFile(dir / "local.dmg", "local file");
  const http::testing::ClosedPort closed_port;
  const std::string closed = std::to_string(closed_port.port());
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/to-ftp") {
      return HttpReply{Response("302 Found", "", "Location: ftp://127.0.0.1:" + closed + "/x\r\n")};
    }
    return HttpReply{Response("200 OK", "over http")};
  });

  struct Target {
    std::string name, url;
    CURLcode unrestricted;  // what libcurl does when nothing restricts it
    CURLcode restricted;
    std::string body;  // where it is read
  } targets[] = {
      {"file address", "file://" + dir.path() + "/local.dmg", CURLE_OK, CURLE_UNSUPPORTED_PROTOCOL,
       "local file"},
      {"redirect to ftp", server.Url("/to-ftp"), CURLE_COULDNT_CONNECT, CURLE_UNSUPPORTED_PROTOCOL,
       ""},
      {"http", server.Url("/x"), CURLE_OK, CURLE_OK, "over http"},
  };
  struct Form {
    std::string name;
    CurlCapabilities caps;
  };
  std::vector<Form> forms{{"protocol bitmask", LimitedCurl(kOldestCurl)}};
  if (CurlCapabilitiesNow().HasProtocolNames()) {
    forms.push_back({"protocol names", LimitedCurl(kCurlWithProtocolNames)});
  }
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    std::string body;
    ASSERT_EQ(Fetch(t.url, nullptr, body), t.unrestricted);
    EXPECT_EQ(body, t.body);
    for (const Form& f : forms) {
      SCOPED_TRACE(f.name);
      body.clear();
      EXPECT_EQ(Fetch(t.url, &f.caps, body), t.restricted);
      EXPECT_EQ(body, t.restricted == CURLE_OK ? t.body : "");
    }
  }
}

// In either form, whatever the loaded libcurl: the refused option is
// answered before libcurl is asked anything it may not know.
TEST(RestrictToHttp, ReportsARefusal) {
  for (const CurlCapabilities& caps : {LimitedCurl(kCurlWithProtocolNames, 0, {kOptProtocolsStr}),
                                       LimitedCurl(kOldestCurl, 0, {kOptRedirProtocols})}) {
    CurlEasy easy(curl_easy_init());
    ASSERT_TRUE(easy);
    EXPECT_EQ(RestrictToHttp(easy.get(), caps), CURLE_NOT_BUILT_IN);
  }
}

}  // namespace
}  // namespace http
