#include "http_get.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "download_test_support.h"
#include "proxy_env.h"
#include "test_http_server.h"

namespace updater {
namespace {

using test_support::Gzip;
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

TEST_F(HttpGetTest, BodyReachesTheSinkInWholeBufferPieces) {
  // Two and a half buffers, with no run that lines up with a buffer.
  std::string body(kBodyPieceSize * 5 / 2, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  std::string chunked;
  for (size_t at = 0; at < body.size(); at += 10'000) {
    const std::string chunk = body.substr(at, 10'000);
    chunked += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
  }
  chunked += "0\r\n\r\n";
  struct Case {
    std::string name;
    HttpReply reply;
  } cases[] = {
      {"announced length", {Response("200 OK", body)}},
      {"gzip-coded", {Response("200 OK", Gzip(body), "Content-Encoding: gzip\r\n")}},
      {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked}},
      {"ended by closing", {"HTTP/1.1 200 OK\r\n\r\n" + body, HttpReply::Then::kClose}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&](const HttpRequest&) { return c.reply; });
    Received got;
    const HttpGetResult result = HttpGet(
        server.Url("/x"), [](int) { return true; }, Collect(got));
    EXPECT_FALSE(result.request_error);
    EXPECT_FALSE(result.body_error);
    EXPECT_EQ(got.bytes, body);
    EXPECT_EQ(got.pieces, 3u);
    EXPECT_EQ(got.largest, kBodyPieceSize);
  }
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
  TestHttpServer server([](const HttpRequest&) {
    return HttpReply{Response("200 OK", std::string(4 * kBodyPieceSize, 'f'))};
  });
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
