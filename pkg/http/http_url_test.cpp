#include "http_url.h"

#include <gtest/gtest.h>

#include "curl_capabilities.h"

namespace http {
namespace {

// What the loaded libcurl's address parser does, where the results depend
// on it: from 7.77 on it writes a numeric IPv4 host in its dotted form
// (before, the host stays as written); from 7.81 on it names what is wrong
// with an address (before, "malformed address" says it for most).
const unsigned int kLoadedCurl = CurlCapabilitiesNow().version;
const bool kNormalizesIpv4 = kLoadedCurl >= CurlVersionNumber(7, 77, 0);
const bool kNamesUrlErrors = kLoadedCurl >= CurlVersionNumber(7, 81, 0);

TEST(SchemeOf, LowerCasesTheLeadingScheme) {
  EXPECT_EQ(SchemeOf("HTTPS://h/x"), "https");
  EXPECT_EQ(SchemeOf("ftp://h/x"), "ftp");
  EXPECT_EQ(SchemeOf("h:80/x"), "h");
  EXPECT_EQ(SchemeOf("127.0.0.1:80/x"), "");
  EXPECT_EQ(SchemeOf("/just/a/path"), "");
  EXPECT_EQ(SchemeOf(""), "");
}

TEST(ResolveReference, ResolvesAgainstTheCurrentAddress) {
  struct Case {
    std::string base, location, want;
  } cases[] = {
      {"http://u:p@h:8/a/b?q", "c", "http://u:p@h:8/a/c"},
      {"http://h/a/b", "/x/../y", "http://h/y"},
      {"https://h/a", "//other/z", "https://other/z"},
      {"http://h/a", "?v=2", "http://h/a?v=2"},
      // Spaces and bytes outside ASCII are percent-encoded before libcurl
      // sees them, so that every libcurl version reads the same address.
      {"http://h/a", "https://k/file name.dmg", "https://k/file%20name.dmg"},
      {"http://h/a", "https://k/a b?c d", "https://k/a%20b?c%20d"},
      {"http://h/a/b", "new name?v=\xc3\xa9", "http://h/a/new%20name?v=%C3%A9"},
      {"http://h/a", "/%20kept", "http://h/%20kept"},
      // A colon after the first slash, query or fragment names no scheme.
      {"http://h/a/b", "v2/app:1.dmg", "http://h/a/v2/app:1.dmg"},
      {"http://h/a", "?t=1:2", "http://h/a?t=1:2"},
      // Found by location_fuzz: a host that is a number only once decoded
      // came out as "888888", and as the address libcurl then asks for only
      // when read again.
      {"HTTP://h", "//%3888888/8>8%o%2eJ",
       kNormalizesIpv4 ? "http://0.13.144.56/8>8%o%2eJ" : "http://%3888888/8>8%o%2eJ"},
      {"http://h/a", "//%38888/", kNormalizesIpv4 ? "http://0.0.34.184/" : "http://%38888/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto got = ResolveReference(c.base, c.location);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value(), c.want);
  }
}

TEST(ResolveReference, ReportsAnUnusableLocationInItsOwnWords) {
  using namespace std::string_literals;
  struct Case {
    std::string location, want;
  } cases[] = {
      {"http://h:99999/x", "bad port number"},
      {"http://[broken/x", kNamesUrlErrors ? "bad IPv6 address" : "malformed address"},
      {"http://h/a\tb", kNamesUrlErrors ? "bad path" : "malformed address"},
      // Found by location_fuzz: libcurl saw the text up to the NUL byte only,
      // and the rest of the address was dropped without a word.
      {"ftp://fileeaxmp.sl\0\0e/x"s, "malformed address"},
      {"http://good.example\0.evil.example/x"s, "malformed address"},
      {"/a\0b"s, "malformed address"},
      // Found by location_fuzz: libcurl read one or three slashes as two and
      // took the path for a host the Location never named.
      {"http:/foo", "bad slashes"},
      {"HTTP:/foo", "bad slashes"},
      {"https:///evil.example/x", "bad slashes"},
      {"///evil.example/x", "bad slashes"},
      {"http:foo", "bad slashes"},
      // Found by location_fuzz: libcurl took "127HTTPS" for a scheme and
      // made "127https://..." of it, which no address starts with.
      {"127HTTPS://1\xff~/\xff\xff.//\xff\xff", "bad scheme"},
      {"-x://y/", "bad scheme"},
      {"1://x", "bad scheme"},
      // ... which others (7.64.1, 8.7.1) take for a path on the current
      // host: GET /127https://evil.example/img.dmg.
      {"127https://evil.example/img.dmg", "bad scheme"},
      {"1234567890+.-://x", "bad scheme"},
      {"+x:y", "bad scheme"},
      {"127.0.0.1:8080/img.dmg", "bad scheme"},
      // Found by location_fuzz: a byte outside ASCII in an IPv6 literal,
      // once percent-encoded, started a zone, and "[::\xd2]" named [::].
      {"//[::\xd2]/b/2\xff", "bad IPv6 address"},
      {"https://u@[::1 ]:8/x", "bad IPv6 address"},
      // ... and read a scheme of more than 40 characters as a path.
      {"RRRRRORRRRRRRtEEEEEEEEEEEEEEEEEEEEEEEEEEEEtp://x", "bad scheme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto got = ResolveReference("http://h/a", c.location);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(RefererOf, DropsCredentialsAndFragment) {
  EXPECT_EQ(RefererOf("http://u:p@h:8/a?b#c"), "http://h:8/a?b");
  EXPECT_EQ(RefererOf("https://h/a"), "https://h/a");
}

}  // namespace
}  // namespace http
