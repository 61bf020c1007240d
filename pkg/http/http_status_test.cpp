#include "http_status.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(StatusText, Http1KeepsTheLineAsSentHttp2UsesTheStandardPhrase) {
  struct Case {
    std::string line;
    int code;
    std::string text;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", 404, "404 Not Found"},
      {"HTTP/1.1 200 OK", 200, "200 OK"},
      {"HTTP/1.1 299 Fine", 299, "299 Fine"},
      {"HTTP/1.1 404 Gone Fishing", 404, "404 Gone Fishing"},
      {"HTTP/1.0 500", 500, "500"},
      {"HTTP/1.1   302 Found", 302, "302 Found"},
      {"HTTP/2 404", 404, "404 Not Found"},
      {"HTTP/2 200 ", 200, "200 OK"},
      {"HTTP/2 308", 308, "308 Permanent Redirect"},
      {"HTTP/2 599", 599, "599"},
      {"HTTP/1.1 abc", 0, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(StatusCodeOf(c.line), c.code);
    EXPECT_EQ(StatusTextOf(c.line), c.text);
  }
}

}  // namespace
}  // namespace http
