#include "http_get.h"

#include <gtest/gtest.h>

#include "proxy_env.h"
#include "test_http_server.h"

namespace updater {
namespace {

using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::Response;
using test_support::TestHttpServer;

struct Received {
  std::string bytes;
  size_t pieces = 0;
  size_t largest = 0;
};

BodySink Collect(Received& into) {
  return [&into](std::string_view bytes) {
    into.bytes += bytes;
    ++into.pieces;
    into.largest = std::max(into.largest, bytes.size());
    return errors::Ok();
  };
}

class HttpGetTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProxyEnvironmentForTest(); }
};

TEST_F(HttpGetTest, UnwantedStatusEndsAtTheHead) {
  TestHttpServer server([](const HttpRequest&) {
    return HttpReply{Response("404 Not Found", std::string(100'000, 'e'))};
  });
  Received got;
  int asked = 0;
  const HttpGetResult result = HttpGet(
      server.Url("/x"),
      [&](int code) {
        ++asked;
        return code == 200;
      },
      Collect(got));
  EXPECT_FALSE(result.request_error);
  EXPECT_FALSE(result.body_error);
  EXPECT_EQ(result.status_code, 404);
  EXPECT_EQ(result.status_text, "404 Not Found");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(got.pieces, 0u);
}

TEST_F(HttpGetTest, BodyArrivesInPiecesOfAtMost32KiB) {
  const std::string body(1'000'000, 'b');
  TestHttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", body)}; });
  Received got;
  const HttpGetResult result = HttpGet(
      server.Url("/x"), [](int) { return true; }, Collect(got));
  EXPECT_FALSE(result.request_error);
  EXPECT_FALSE(result.body_error);
  EXPECT_EQ(got.bytes, body);
  EXPECT_LE(got.largest, 32u * 1024);
  EXPECT_GE(got.pieces, body.size() / (32 * 1024));
}

TEST_F(HttpGetTest, BytesBeforeABrokenConnectionAreHandedOnFirst) {
  const std::string sent(50'000, 's');
  TestHttpServer server([&](const HttpRequest&) {
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 90000\r\n\r\n" + sent,
                     HttpReply::Then::kClose};
  });
  Received got;
  const HttpGetResult result = HttpGet(
      server.Url("/x"), [](int) { return true; }, Collect(got));
  EXPECT_FALSE(result.request_error);
  ASSERT_TRUE(result.body_error);
  EXPECT_EQ(got.bytes, sent);
}

TEST_F(HttpGetTest, SinkFailureStopsTheTransfer) {
  TestHttpServer server(
      [](const HttpRequest&) { return HttpReply{Response("200 OK", std::string(200'000, 'f'))}; });
  size_t calls = 0;
  const HttpGetResult result = HttpGet(
      server.Url("/x"), [](int) { return true; },
      [&](std::string_view) {
        ++calls;
        return errors::Status(errors::Error("disk says no"));
      });
  ASSERT_TRUE(result.body_error);
  EXPECT_EQ(result.body_error->message(), "disk says no");
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace updater
