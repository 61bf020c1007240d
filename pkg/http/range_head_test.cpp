#include "range_head.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(RangeHeadTest, ParsesContentRangesOfBytesOnly) {
  struct Case {
    std::string value;
    std::optional<ContentRange> want;
  } cases[] = {
      {"bytes 0-9/10", ContentRange{0, 9, 10}},
      {"bytes 1000-299999/300000", ContentRange{1000, 299999, 300000}},
      {"Bytes  5-5/6", ContentRange{5, 5, 6}},
      {"bytes 5-4/10", std::nullopt},                   // ends before it starts
      {"bytes 0-10/10", std::nullopt},                  // past the total
      {"bytes 0-9/*", std::nullopt},                    // unknown total
      {"bytes */10", std::nullopt},                     // unsatisfied
      {"bytes -1-9/10", std::nullopt},                  // a sign
      {"bytes 0-9/10/11", std::nullopt},                // more after the total
      {"items 0-9/10", std::nullopt},                   // other units
      {"bytes 0-9/1234567890123456789", std::nullopt},  // too long a number
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<ContentRange> got = ParseContentRange(c.value);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->first, c.want->first);
    EXPECT_EQ(got->last, c.want->last);
    EXPECT_EQ(got->total, c.want->total);
  }
}

// The fields of the last head fed, the first of each counting, and the
// validator an If-Range carries.
TEST(RangeHeadTest, KeepsTheFieldsOfTheLastHead) {
  RangeHead head;
  for (const char* line :
       {"HTTP/1.1 100 Continue\r\n", "ETag: \"early\"\r\n", "\r\n",
        "HTTP/1.1 206 Partial Content\r\n", "etag:  W/\"weak\" \r\n", "ETag: \"second\"\r\n",
        "Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n", "Content-Length: 42\r\n",
        "Content-Range: bytes 8-49/50\r\n", "Content-Encoding: identity\r\n", "\r\n"}) {
    head.Feed(line);
  }
  EXPECT_EQ(head.etag(), "W/\"weak\"");
  EXPECT_EQ(head.Validator(), "Tue, 15 Nov 1994 08:12:31 GMT");
  EXPECT_EQ(head.content_length(), 42u);
  ASSERT_TRUE(head.content_range());
  EXPECT_EQ(head.content_range()->first, 8u);
  EXPECT_TRUE(head.Uncoded());

  head.Feed("HTTP/1.1 200 OK\r\n");
  head.Feed("ETag: \"v1\"\r\n");
  head.Feed("Content-Length: 4x\r\n");
  head.Feed("Content-Encoding: gzip\r\n");
  EXPECT_EQ(head.Validator(), "\"v1\"");
  EXPECT_EQ(head.content_length(), std::nullopt);
  EXPECT_EQ(head.content_range(), std::nullopt);
  EXPECT_FALSE(head.Uncoded());

  head.Feed("HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(head.Validator(), "");
}

}  // namespace
}  // namespace http
