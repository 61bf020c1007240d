// The download step over the HTTP client (whose own behaviour its tests in
// pkg/http hold): the file, its digest and the step's messages.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "digest/testing/sha256_hex.h"
#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "http/http_get.h"
#include "http/testing/bodies.h"
#include "http/testing/closed_port.h"
#include "http/testing/http_server.h"
#include "http/testing/ranged_file.h"
#include "logger/testing/log_capture.h"
#include "steps.h"
#include "sys/testing/env.h"

namespace updater {
namespace {

using namespace digest::testing;
using namespace fs::testing;
using namespace http::testing;
using namespace logger::testing;
using namespace sys::testing;
using Then = HttpReply::Then;
using namespace std::chrono_literals;

class DownloadTest : public ::testing::Test {
 protected:
  // The downloaded images in the temporary directory.
  std::vector<std::string> Images() const {
    std::vector<std::string> images;
    for (const std::string& name : fs::testing::ListDir(tmp_.path())) {
      if (name.starts_with("update-") && name.ends_with(".dmg")) images.push_back(name);
    }
    return images;
  }

  ScopedTempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
  LogCapture log_;
};

TEST_F(DownloadTest, SavesTheImageAndLogsEachStep) {
  const std::string body = ImageBytes(100'000);
  HttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", body)}; });
  const std::string port = std::to_string(server.port());
  const std::string sum = Sha256Hex(body);

  auto got = downloadDMG("http://user:pass@127.0.0.1:" + port + "/app.dmg", sum, StepsConfig{});

  ASSERT_TRUE(got.ok()) << got.error().message();
  const std::string& path = got.value();
  EXPECT_TRUE(std::regex_match(path, std::regex(tmp_.path() + "/update-(0|[1-9][0-9]*)\\.dmg")))
      << path;
  EXPECT_EQ(fs::testing::ReadFile(path), body);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0600 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
  EXPECT_EQ(Images().size(), 1u);

  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/app.dmg");

  const std::vector<std::string> want = {
      "Downloading DMG from http://user:***@127.0.0.1:" + port + "/app.dmg...",
      "Checksum verified: " + sum,
      "Downloaded to: " + path,
  };
  const auto records = log_.Records();
  ASSERT_EQ(records.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NE(records[i].find(want[i]), std::string::npos) << records[i];
    EXPECT_EQ(records[i].find("pass@"), std::string::npos) << records[i];
  }
}

TEST_F(DownloadTest, AnyStatusButOkFailsBeforeReadingTheBody) {
  // Each response announces a long body and then hangs: reading it would end
  // in the stall limit instead of the status error.
  StepsConfig config;
  config.http.limits = {30s, 10s, 2s};
  struct Case {
    std::string status_line, head, want;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", "", "bad status: 404 Not Found"},
      {"HTTP/1.1 299 Fine", "", "bad status: 299 Fine"},
      {"HTTP/1.1 500", "", "bad status: 500"},
      {"HTTP/1.1 404  Not  Found", "", "bad status: 404  Not  Found"},
      {"HTTP/1.1 404 Not Found ", "", "bad status: 404 Not Found "},
      {"HTTP/1.0 503 Service Unavailable", "", "bad status: 503 Service Unavailable"},
      {"HTTP/1.1 206 Partial Content", "", "bad status: 206 Partial Content"},
      {"HTTP/1.1 204 No Content", "", "bad status: 204 No Content"},
      {"HTTP/1.1 300 Multiple Choices", "Location: /other\r\n", "bad status: 300 Multiple Choices"},
      {"HTTP/1.1 305 Use Proxy", "Location: /other\r\n", "bad status: 305 Use Proxy"},
      {"HTTP/1.1 302 Found", "", "bad status: 302 Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    HttpServer server([&](const HttpRequest&) {
      return HttpReply{c.status_line + "\r\nContent-Length: 1000000\r\n" + c.head + "\r\npartial",
                       Then::kHang};
    });
    auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(""), config);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().kind(), errors::Kind::kRefused);  // the server said no
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(Images().empty());
  }
}

TEST_F(DownloadTest, StopCheckThatSaysStopEndsATransferThatHangs) {
  // The server sends part of the body and then nothing; the stop check says
  // stop once the request is in, and the step ends long before the stall limit.
  HttpServer server([](const HttpRequest&) {
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial", Then::kHang};
  });
  StepsConfig config;
  config.http.limits = {30s, 10s, 60s};
  config.stop = [&server]() -> errors::Status {
    if (server.Requests().empty()) return errors::Ok();
    return errors::Error("stopped by the test", errors::Kind::kStopped);
  };

  auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex("x"), config);

  ASSERT_FALSE(got.ok()) << got.value();
  EXPECT_EQ(got.error().message(), "failed to download: stopped by the test");
  EXPECT_EQ(got.error().kind(), errors::Kind::kStopped);
  EXPECT_TRUE(Images().empty());
}

// The digits must match, in either case; nothing else is forgiven.
TEST_F(DownloadTest, ChecksumMatchesInEitherCaseAndOtherwiseExactly) {
  const std::string body = "not really an image";
  const std::string sum = Sha256Hex(body);
  std::string upper = sum;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string mixed = sum;
  for (std::size_t i = 0; i < mixed.size(); i += 2) {
    mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  }
  ASSERT_NE(upper, sum);
  ASSERT_NE(mixed, upper);
  ASSERT_NE(mixed, sum);
  HttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", body)}; });

  std::size_t verified = 0;
  for (const std::string& expected : {upper, mixed}) {
    SCOPED_TRACE(expected);
    auto got = downloadDMG(server.Url("/app.dmg"), expected, StepsConfig{});
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(fs::testing::ReadFile(got.value()), body);
    // The record shows the digest as computed.
    EXPECT_EQ(log_.Matching("Checksum verified: " + sum + "\"").size(), ++verified);
    std::remove(got.value().c_str());
  }

  for (const std::string& expected : {Sha256Hex("other"), upper.substr(1), sum + "\n", " " + sum,
                                      "sha256:" + sum, std::string()}) {
    SCOPED_TRACE(expected);
    auto got = downloadDMG(server.Url("/app.dmg"), expected, StepsConfig{});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "checksum mismatch: expected " + expected + ", got " + sum);
    EXPECT_TRUE(Images().empty());
  }
}

TEST_F(DownloadTest, EmptyBodyIsAnEmptyImage) {
  HttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", "")}; });
  const std::string empty_sum = Sha256Hex("");
  ASSERT_EQ(empty_sum, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto mismatch = downloadDMG(server.Url("/app.dmg"), Sha256Hex("x"), StepsConfig{});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(),
            "checksum mismatch: expected " + Sha256Hex("x") + ", got " + empty_sum);
  EXPECT_TRUE(Images().empty());

  auto got = downloadDMG(server.Url("/app.dmg"), empty_sum, StepsConfig{});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(fs::testing::ReadFile(got.value()), "");
}

// A transfer that breaks off goes on in the same file and the same digest,
// with a record of each interruption; one that starts over is checked as a
// whole against the checksum; the last break ends the step as any broken
// transfer does.
TEST_F(DownloadTest, BrokenTransferGoesOnOrStartsOver) {
  const std::string image = ImageBytes(300'000);
  const std::string newer = ImageBytes(200'000) + "newer";
  const std::string tagged = "ETag: \"v1\"\r\n";
  const std::string broke = "Download interrupted after 1000 of 300000 bytes: ";
  struct Case {
    std::string name;
    std::function<File(size_t)> files;
    std::vector<size_t> cuts;
    std::string checksum;
    std::string want_error;                 // empty: the image is saved
    std::vector<std::string> want_records;  // each the start and the end of one
  } cases[] = {
      {"continued",
       [&](size_t) {
         return File{image, tagged};
       },
       {1000},
       Sha256Hex(image),
       "",
       {broke, "; resuming from 1000 (attempt 2 of 5)"}},
      {"started over for a changed file",
       [&](size_t n) {
         return n == 0 ? File{image, tagged} : File{newer, "ETag: \"v2\"\r\n"};
       },
       {1000},
       Sha256Hex(image),
       "checksum mismatch: expected " + Sha256Hex(image) + ", got " + Sha256Hex(newer),
       {broke, "; resuming from 1000 (attempt 2 of 5)"}},
      {"cut five times",
       [&](size_t) {
         return File{image, ""};
       },
       {1000, 1000, 1000, 1000, 1000},
       Sha256Hex(image),
       "failed to download: transfer closed with 299000 bytes remaining to read",
       {broke, "; resuming from 0 (attempt 2 of 5)", broke, "; resuming from 0 (attempt 3 of 5)",
        broke, "; resuming from 0 (attempt 4 of 5)", broke, "; resuming from 0 (attempt 5 of 5)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged = log_.Records().size();
    HttpServer server(Serving(c.files, c.cuts));
    StepsConfig config;
    config.http.resume.first_pause = 1ms;
    auto got = downloadDMG(server.Url("/app.dmg"), c.checksum, config);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_TRUE(fs::testing::ReadFile(got.value()) == image);
      ::unlink(got.value().c_str());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
    EXPECT_TRUE(Images().empty());
    std::vector<std::string> interrupted;
    const std::vector<std::string> records = log_.Records();
    for (size_t i = logged; i < records.size(); ++i) {
      const std::string& record = records[i];
      if (record.find("Download interrupted") != std::string::npos) interrupted.push_back(record);
    }
    ASSERT_EQ(interrupted.size() * 2, c.want_records.size());
    for (size_t i = 0; i < interrupted.size(); ++i) {
      EXPECT_NE(interrupted[i].find(c.want_records[2 * i]), std::string::npos) << interrupted[i];
      EXPECT_NE(interrupted[i].find(c.want_records[2 * i + 1]), std::string::npos)
          << interrupted[i];
    }
  }
}

TEST_F(DownloadTest, ChecksTheDecodedBytesOfAGzipBody) {
  const std::string image = ImageBytes(300'000);
  const std::string gzipped = Gzip(image);
  std::string damaged = gzipped;
  damaged[damaged.size() - 6] ^= 0x01;  // inside the CRC-32 of the trailer
  struct Case {
    std::string name, coding, body, checksum, want_error, want_file;
  } cases[] = {
      {"gzip decoded", "gzip", gzipped, Sha256Hex(image), "", image},
      {"checksum of the coded bytes", "gzip", gzipped, Sha256Hex(gzipped),
       "checksum mismatch: expected " + Sha256Hex(gzipped) + ", got " + Sha256Hex(image), ""},
      {"damaged gzip", "gzip", damaged, Sha256Hex(image),
       "failed to write file: gzip: incorrect data check", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) {
      return HttpReply{Response("200 OK", c.body, "Content-Encoding: " + c.coding + "\r\n")};
    });
    auto got = downloadDMG(server.Url("/app.dmg"), c.checksum, StepsConfig{});
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(fs::testing::ReadFile(got.value()), c.want_file);
      ::unlink(got.value().c_str());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
    EXPECT_TRUE(Images().empty());
  }
}

TEST_F(DownloadTest, RequestFailuresNameTheMaskedAddress) {
  HttpServer server([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  const std::string port = std::to_string(server.port());
  const http::testing::ClosedPort closed_port;
  const std::string closed = std::to_string(closed_port.port());
  struct Case {
    std::string url, want_prefix, want_exact;
  } cases[] = {
      {"ftp://u:secret@127.0.0.1:" + port + "/x.dmg", "",
       "failed to download: Get \"ftp://u:***@127.0.0.1:" + port +
           "/x.dmg\": unsupported protocol scheme \"ftp\""},
      {"127.0.0.1:" + port + "/x.dmg", "",
       "failed to download: Get \"127.0.0.1:" + port +
           "/x.dmg\": unsupported protocol scheme \"\""},
      {"http://u:secret@127.0.0.1:" + closed + "/x.dmg",
       "failed to download: Get \"http://u:***@127.0.0.1:" + closed + "/x.dmg\": ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = downloadDMG(c.url, Sha256Hex("x"), StepsConfig{});
    ASSERT_FALSE(got.ok());
    if (!c.want_exact.empty()) {
      EXPECT_EQ(got.error().message(), c.want_exact);
    }
    if (!c.want_prefix.empty()) {
      EXPECT_TRUE(got.error().message().starts_with(c.want_prefix)) << got.error().message();
      EXPECT_GT(got.error().message().size(), c.want_prefix.size());
    }
    EXPECT_EQ(got.error().message().find("secret"), std::string::npos);
    EXPECT_TRUE(Images().empty());
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadTest, TempDirIsUsedAsGiven) {
  HttpServer server([](const HttpRequest&) { return HttpReply{Response("200 OK", "x")}; });
  const std::string sum = Sha256Hex("x");
  {
    ScopedEnv env("TMPDIR", tmp_.path() + "/");
    auto got = downloadDMG(server.Url("/app.dmg"), sum, StepsConfig{});
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(got.value().starts_with(tmp_.path() + "/update-")) << got.value();
  }
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("TMPDIR", unset);
    auto got = downloadDMG(server.Url("/app.dmg"), sum, StepsConfig{});
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(std::regex_match(got.value(), std::regex("/tmp/update-[0-9]+\\.dmg")))
        << got.value();
    EXPECT_EQ(fs::testing::ReadFile(got.value()), "x");
    ::unlink(got.value().c_str());
  }
  const size_t requests = server.Requests().size();
  {
    const std::string missing = tmp_.path() + "/missing";
    ScopedEnv env("TMPDIR", missing);
    auto got = downloadDMG(server.Url("/app.dmg"), sum, StepsConfig{});
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(std::regex_match(got.error().message(),
                                 std::regex("failed to create temp file: open " + missing +
                                            "/update-[0-9]+\\.dmg: no such file or directory")))
        << got.error().message();
  }
  EXPECT_EQ(server.Requests().size(), requests);  // nothing was sent for the failure
}

// A body that the network cut short or that stopped coming failed the
// download, not the writing of the file; the part that came is removed.
TEST_F(DownloadTest, BrokenTransferFailsTheDownload) {
  const std::string body = ImageBytes(100'000);
  struct Case {
    std::string name;
    HttpReply reply;
    std::string want;  // a regular expression
  } cases[] = {
      {"connection closed inside the body",
       {Response("200 OK", body).substr(0, 60'000), Then::kClose},
       "failed to download: transfer closed with [0-9]+ bytes remaining to read"},
      {"body stalls",
       {Response("200 OK", body).substr(0, 60'000), Then::kHang},
       "failed to download: no data received for 300ms"},
  };
  StepsConfig config;
  config.http.limits = {30s, 10s, 300ms};
  // Each is asked for again, and fails again, before the step gives up.
  config.http.resume.first_pause = 1ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(body), config);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(std::regex_match(got.error().message(), std::regex(c.want)))
        << got.error().message();
    EXPECT_TRUE(Images().empty());
  }
}

TEST_F(DownloadTest, FailedWriteRemovesTheFile) {
  const std::string body = ImageBytes(200'000);
  HttpServer server([&](const HttpRequest&) { return HttpReply{Response("200 OK", body)}; });
  // Files of this process may not grow past 40,000 bytes while the step runs.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 40'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = downloadDMG(server.Url("/app.dmg"), Sha256Hex(body), StepsConfig{});
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(std::regex_match(got.error().message(),
                               std::regex("failed to write file: write " + tmp_.path() +
                                          "/update-[0-9]+\\.dmg: file too large")))
      << got.error().message();
  EXPECT_TRUE(Images().empty());
}

// Unless told otherwise the step goes through the proxy of the environment,
// as the process first read it: checked in a process of its own (the
// death-test child starts afresh), where nothing has read it before.
TEST(DownloadStep, GoesThroughTheProxyOfTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string outcome;
        {
          ScopedTempDir tmp;
          ScopedEnv tmpdir("TMPDIR", tmp.path());
          HttpServer proxy(
              [](const HttpRequest&) { return HttpReply{Response("200 OK", "via proxy")}; });
          ScopedEnv upper("HTTP_PROXY", "");
          ScopedEnv lower("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
          ScopedEnv no_proxy("NO_PROXY", std::nullopt);
          ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
          // A name that is never looked up: the proxy answers for it.
          auto got = downloadDMG("http://updates.example.invalid/app.dmg", Sha256Hex("via proxy"),
                                 StepsConfig{});
          const auto requests = proxy.Requests();
          outcome = got.ok() ? "ok" : got.error().message();
          for (const HttpRequest& r : requests) outcome += " " + r.target;
        }
        // On a line of its own, after the step's records.
        std::fprintf(stderr, "\n%s", outcome.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "\nok http://updates\\.example\\.invalid/app\\.dmg$");
}

}  // namespace
}  // namespace updater
