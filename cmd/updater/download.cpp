#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "digest/sha256.h"
#include "fs/temp_file.h"
#include "http/http_get.h"
#include "http/url_mask.h"
#include "logger/logger.h"
#include "steps.h"
#include "text/ascii.h"

namespace updater {

namespace {

// Asks `stop`, when there is one.
errors::Status Stopped(const fs::StopCheck& stop) {
  return stop ? stop() : errors::Ok();
}

// The step's error for a body that did not reach the file whole. The
// transfer's own failure, a connection that broke or stalled, failed the
// download; one of the sink's (`in_sink`: writing the file, whatever its
// kind), or a body that could not be decoded, failed writing the file.
errors::Error BodyFailure(const errors::Error& body_error, bool in_sink) {
  const errors::Kind kind = body_error.kind();
  if (!in_sink && (kind == errors::Kind::kTransport || kind == errors::Kind::kTimedOut)) {
    return errors::Error::Wrap("failed to download", body_error);
  }
  return errors::Error::Wrap("failed to write file", body_error);
}

errors::Result<std::string> FetchDMG(const std::string& url, const std::string& checksum,
                                     const http::HttpGetOptions& options,
                                     const fs::StopCheck& stop) {
  logger::LogInfo("Downloading DMG from {}...", http::MaskURLPassword(url));

  auto created = fs::CreateTempFile(fs::TempDir(), "update-*.dmg");
  if (!created.ok()) return errors::Error::Wrap("failed to create temp file", created.error());
  // Closed and removed on every way out but success, which keeps it.
  fs::TempFile file = std::move(created.value());

  std::optional<digest::Sha256> digest(std::in_place);
  bool sink_failed = false;
  // The digest sees exactly the bytes that reached the file, in one pass: a
  // transfer that broke off and goes on appends to both, one that starts
  // over empties both.
  const http::BodySink write_and_hash = [&](std::string_view bytes) -> errors::Status {
    errors::Status done = file.WriteAll(bytes);
    if (done.ok()) done = digest->Update(bytes);
    sink_failed = !done.ok();
    return done;
  };
  http::HttpGetOptions resumable = options;
  resumable.resume.start_over = [&]() -> errors::Status {
    if (::ftruncate(file.fd(), 0) != 0 || ::lseek(file.fd(), 0, SEEK_SET) != 0) {
      return errors::SysError("truncate", file.path(), errno);
    }
    digest.emplace();
    return errors::Ok();
  };
  resumable.resume.on_interrupted = [](const http::Interruption& broke) {
    const std::string of = broke.total ? fmt::format(" of {}", *broke.total) : "";
    logger::LogInfo(
        "Download interrupted after {}{} bytes: {}; resuming from {} (attempt {} of {})",
        broke.received, of, broke.error.message(), broke.resume_from, broke.attempt,
        broke.attempts);
  };
  const http::HttpGetResult got = http::HttpGet(
      url, [](int status) { return status == 200; }, write_and_hash, resumable);

  // Whatever the transfer came to, a stop asked for meanwhile ends the step,
  // which removes the partial image.
  if (auto stopped = Stopped(stop); !stopped.ok()) {
    return errors::Error::Wrap("failed to download", stopped.error());
  }
  if (got.request_error) {
    return errors::Error::Wrap("failed to download", *got.request_error);
  }
  if (got.status_code != 200) {
    // The server answered and said no.
    return errors::Error("bad status: " + got.status_text, errors::Kind::kRefused);
  }
  if (got.body_error) return BodyFailure(*got.body_error, sink_failed);
  auto computed = digest->HexDigest();
  if (!computed.ok()) {
    return errors::Error::Wrap("failed to write file", computed.error());
  }
  // Hexadecimal digits are the same in either case; the message shows the
  // caller's text as given.
  if (!text::EqualsIgnoringAsciiCase(computed.value(), checksum)) {
    return errors::Error(
        fmt::format("checksum mismatch: expected {}, got {}", checksum, computed.value()));
  }
  logger::LogInfo("Checksum verified: {}", computed.value());

  logger::LogInfo("Downloaded to: {}", file.path());
  return file.Keep();
}

}  // namespace

errors::Result<std::string> downloadDMG(const std::string& url, const std::string& checksum,
                                        const StepsConfig& config) {
  // A stop asked for during the download (logout, a closed terminal, Ctrl-C)
  // ends the transfer within a second, even from a stalled server, and the
  // step fails like any failed download: its file removed, the run ended by
  // its own record.
  http::HttpGetOptions stoppable = config.http;
  stoppable.stop_requested = [&stop = config.stop] { return !Stopped(stop).ok(); };
  errors::Result<std::string> downloaded = FetchDMG(url, checksum, stoppable, config.stop);
  if (downloaded.ok()) {
    if (auto stopped = Stopped(config.stop); !stopped.ok()) {
      (void)std::remove(downloaded.value().c_str());
      downloaded = errors::Error::Wrap("failed to download", stopped.error());
    }
  }
  return downloaded;
}

}  // namespace updater
