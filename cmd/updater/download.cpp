#include <fmt/format.h>

#include <cstdio>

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

errors::Result<std::string> FetchDMG(const std::string& url, const std::string& checksum,
                                     const http::HttpGetOptions& options,
                                     const fs::StopCheck& stop) {
  logger::LogInfo("Downloading DMG from {}...", http::MaskURLPassword(url));

  auto created = fs::CreateTempFile(fs::TempDir(), "update-*.dmg");
  if (!created.ok()) return errors::Error::Wrap("failed to create temp file", created.error());
  // Closed and removed on every way out but success, which keeps it.
  fs::TempFile file = std::move(created.value());

  digest::Sha256 digest;
  // The digest sees exactly the bytes that reached the file, in one pass.
  const http::BodySink write_and_hash = [&](std::string_view bytes) -> errors::Status {
    if (auto written = file.WriteAll(bytes); !written.ok()) return written;
    return digest.Update(bytes);
  };
  const http::HttpGetResult got = http::HttpGet(
      url, [](int status) { return status == 200; }, write_and_hash, options);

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
  if (got.body_error) {
    return errors::Error::Wrap("failed to write file", *got.body_error);
  }
  auto computed = digest.HexDigest();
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
