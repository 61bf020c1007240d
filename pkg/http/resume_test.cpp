// A body that breaks off is asked for again: continued from where it broke
// when the server can say it is the same file, started over when not, and
// given up after the policy's number of requests. Against a server that cuts
// its answers at chosen bytes, in plain HTTP and through a TLS front.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs/testing/temp_dir.h"
#include "http/testing/bodies.h"
#include "http/testing/certificates.h"
#include "http/testing/http_server.h"
#include "http/testing/ranged_file.h"
#include "http/testing/tls_proxy.h"
#include "http_get.h"
#include "sys/testing/env.h"

namespace http {
namespace {

using namespace http::testing;
using namespace std::chrono_literals;
using Then = HttpReply::Then;

// What a GET with a resume policy came to, and what its sink saw.
struct Resumed {
  HttpGetResult result;
  std::string body;
  size_t taken = 0;  // bytes the sink took in all, those emptied again included
  int started_over = 0;
  std::vector<Interruption> interruptions;
};

Resumed Get(const std::string& url, HttpGetOptions options = {}) {
  Resumed got;
  options.resume.first_pause = 1ms;
  options.resume.start_over = [&] {
    got.body.clear();
    ++got.started_over;
    return errors::Ok();
  };
  options.resume.on_interrupted = [&](const Interruption& i) { got.interruptions.push_back(i); };
  got.result = HttpGet(
      url, [](int status) { return status == 200; },
      [&](std::string_view bytes) {
        got.body += bytes;
        got.taken += bytes.size();
        return errors::Ok();
      },
      options);
  return got;
}

std::string ErrorText(const std::optional<errors::Error>& error) {
  return error ? error->message() : "";
}

const std::string kBody = ImageBytes(300'000);
const std::string kTagged = "ETag: \"v1\"\r\n";

// The server on plain HTTP, or behind a TLS front that the client trusts.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::string Url(const HttpServer& server, std::string_view path) = 0;
};

class Plain : public Transport {
 public:
  std::string Url(const HttpServer& server, std::string_view path) override {
    return server.Url(path);
  }
};

class OverTls : public Transport {
 public:
  OverTls() {
    auto made = MakeCertificates(dir_.path());
    if (!made) std::abort();
    certs_ = *made;
    cert_file_.emplace("SSL_CERT_FILE", certs_.ca);
  }
  std::string Url(const HttpServer& server, std::string_view path) override {
    front_ = std::make_unique<TlsProxy>(certs_.server_cert, certs_.server_key, server.port());
    return front_->Url() + std::string(path);
  }

 private:
  fs::testing::ScopedTempDir dir_;
  Certificates certs_;
  std::optional<sys::testing::ScopedEnv> cert_file_;
  std::unique_ptr<TlsProxy> front_;
};

class ResumeTest : public ::testing::TestWithParam<bool> {
 protected:
  ResumeTest() {
    if (GetParam()) {
      transport_ = std::make_unique<OverTls>();
    } else {
      transport_ = std::make_unique<Plain>();
    }
  }
  std::string Url(const HttpServer& server, std::string_view path) {
    return transport_->Url(server, path);
  }
  std::unique_ptr<Transport> transport_;
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ResumeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// The rest comes from the final address with the first request's Referer,
// and the sink takes each byte once.
TEST_P(ResumeTest, ContinuesWhereTheBodyBrokeOff) {
  for (const size_t cut : {size_t{1}, kBody.size() / 2, kBody.size() - 1}) {
    SCOPED_TRACE(cut);
    HttpServer server(Serving(File{kBody, kTagged}, {cut}));
    const std::string start = Url(server, "/start");
    const Resumed got = Get(start);

    EXPECT_EQ(ErrorText(got.result.request_error), "");
    EXPECT_EQ(ErrorText(got.result.body_error), "");
    EXPECT_EQ(got.result.status_code, 200);
    EXPECT_EQ(got.result.status_text, "200 OK");
    EXPECT_TRUE(got.body == kBody);
    EXPECT_EQ(got.taken, kBody.size());
    EXPECT_EQ(got.started_over, 0);

    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[1].Has("Range"));
    EXPECT_EQ(requests[2].target, "/app.dmg");
    EXPECT_EQ(requests[2].Header("Range"), fmt::format("bytes={}-", cut));
    EXPECT_EQ(requests[2].Header("If-Range"), "\"v1\"");
    EXPECT_EQ(requests[2].Header("Referer"), requests[1].Header("Referer"));
    EXPECT_EQ(requests[2].Header("Referer"), start);

    ASSERT_EQ(got.interruptions.size(), 1u);
    const Interruption& i = got.interruptions[0];
    EXPECT_EQ(i.received, cut);
    EXPECT_EQ(i.total, kBody.size());
    EXPECT_EQ(i.resume_from, cut);
    EXPECT_EQ(i.attempt, 2);
    EXPECT_EQ(i.attempts, 5);
    EXPECT_EQ(i.error.kind(), errors::Kind::kTransport) << i.error.message();
  }
}

// Where the rest cannot be known to belong to the bytes received, the body
// starts over: the sink is emptied and takes the whole body again.
TEST_P(ResumeTest, StartsOverWhereContinuingIsUnsound) {
  const std::string changed = ImageBytes(250'000) + "changed";
  const std::string gzipped = Gzip(kBody);
  struct Case {
    std::string name;
    std::function<File(size_t)> files;
    std::string want_body;
    std::string want_range;  // of the second request
  } cases[] = {
      {"server ignores ranges",
       [](size_t) {
         return File{kBody, kTagged, false};
       },
       kBody, "bytes=1000-"},
      {"file changed",
       [&](size_t n) {
         return n == 0 ? File{kBody, kTagged} : File{changed, "ETag: \"v2\"\r\n"};
       },
       changed, "bytes=1000-"},
      {"no validator",
       [](size_t) {
         return File{kBody, ""};
       },
       kBody, ""},
      {"weak ETag",
       [](size_t) {
         return File{kBody, "ETag: W/\"v1\"\r\n"};
       },
       kBody, ""},
      {"Last-Modified",
       [](size_t) {
         return File{kBody, "Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n", false};
       },
       kBody, "bytes=1000-"},
      {"gzip body",
       [&](size_t) {
         return File{gzipped, kTagged + "Content-Encoding: gzip\r\n"};
       },
       kBody, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(Serving(c.files, {1000}));
    const Resumed got = Get(Url(server, "/app.dmg"));

    EXPECT_EQ(ErrorText(got.result.body_error), "");
    EXPECT_EQ(got.result.status_code, 200);
    EXPECT_TRUE(got.body == c.want_body);
    EXPECT_EQ(got.started_over, 1);
    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Range"), c.want_range);
    ASSERT_EQ(got.interruptions.size(), 1u);
    EXPECT_EQ(got.interruptions[0].resume_from, c.want_range.empty() ? 0u : 1000u);
  }
}

// Each break takes one request of the policy's; after the last the GET ends
// with that break, as an uninterrupted GET would have.
TEST_P(ResumeTest, GivesUpAfterTheLastRequest) {
  HttpServer server(Serving(File{kBody, kTagged}, {1000, 1000, 1000, 1000, 1000}));
  const Resumed got = Get(Url(server, "/app.dmg"));

  ASSERT_TRUE(got.result.body_error);
  EXPECT_EQ(got.result.body_error->kind(), errors::Kind::kTransport);
  EXPECT_EQ(got.result.status_code, 200);
  EXPECT_EQ(got.body.size(), 5000u);
  ASSERT_EQ(server.Requests().size(), 5u);
  EXPECT_EQ(server.Requests()[4].Header("Range"), "bytes=4000-");
  ASSERT_EQ(got.interruptions.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(got.interruptions[k].attempt, static_cast<int>(k) + 2);
    EXPECT_EQ(got.interruptions[k].received, 1000 * (k + 1));
  }
}

// Only a broken transfer is asked for again: not the sink's own failure,
// not an answer for the rest that does not continue the body, and nothing
// where the caller cannot empty its sink.
TEST(ResumeFailureTest, OnlyBrokenTransfersAreAskedAgain) {
  {
    SCOPED_TRACE("the sink fails");
    HttpServer server(Serving(File{kBody, kTagged}, {}));
    HttpGetOptions options;
    options.resume.start_over = [] { return errors::Ok(); };
    const HttpGetResult got = HttpGet(
        server.Url("/app.dmg"), [](int) { return true; },
        [](std::string_view) {
          return errors::Status(errors::Error("disk full", errors::Kind::kTransport));
        },
        options);
    EXPECT_EQ(ErrorText(got.body_error), "disk full");
    EXPECT_EQ(server.Requests().size(), 1u);
  }
  {
    SCOPED_TRACE("a 206 from elsewhere");
    HttpServer server(Serving(
        [](size_t n) {
          return n == 0 ? File{kBody, kTagged}
                        : File{kBody.substr(0, 5000), kTagged};  // another total
        },
        {1000}));
    const Resumed got = Get(server.Url("/app.dmg"));
    EXPECT_EQ(got.result.status_code, 206);
    EXPECT_EQ(ErrorText(got.result.body_error), "");
    EXPECT_EQ(got.body.size(), 1000u);
    EXPECT_EQ(server.Requests().size(), 2u);
  }
  {
    SCOPED_TRACE("gone");
    HttpServer server([&](const HttpRequest& request) {
      if (request.Has("Range")) return HttpReply{Response("404 Not Found", "")};
      return HttpReply{Response("200 OK", kBody, kTagged).substr(0, 5000), Then::kClose};
    });
    const Resumed got = Get(server.Url("/app.dmg"));
    EXPECT_EQ(got.result.status_code, 404);
    EXPECT_EQ(server.Requests().size(), 2u);
  }
  {
    SCOPED_TRACE("no way to start over");
    HttpServer server(Serving(File{kBody, kTagged}, {1000}));
    std::string body;
    const HttpGetResult got = HttpGet(
        server.Url("/app.dmg"), [](int) { return true; },
        [&](std::string_view bytes) {
          body += bytes;
          return errors::Ok();
        });
    EXPECT_EQ(got.body_error->kind(), errors::Kind::kTransport);
    EXPECT_EQ(body.size(), 1000u);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// A stop asked for in the pause ends the GET there, without another request.
TEST(ResumeFailureTest, StopInThePauseEndsTheGet) {
  HttpServer server(Serving(File{kBody, kTagged}, {1000}));
  bool stop = false;
  HttpGetOptions options;
  options.stop_requested = [&] { return stop; };
  options.resume.first_pause = 60s;
  options.resume.start_over = [] { return errors::Ok(); };
  options.resume.on_interrupted = [&](const Interruption&) { stop = true; };
  const auto started = std::chrono::steady_clock::now();
  const HttpGetResult got = HttpGet(
      server.Url("/app.dmg"), [](int) { return true; },
      [](std::string_view) { return errors::Ok(); }, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_TRUE(got.body_error);
  EXPECT_EQ(got.body_error->message(), "stopped");
  EXPECT_EQ(got.body_error->kind(), errors::Kind::kStopped);
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace http
