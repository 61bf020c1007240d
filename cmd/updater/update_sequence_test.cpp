#include "update_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "errors/testing/error_text.h"
#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "logger/testing/log_capture.h"
#include "steps.h"
#include "sys/testing/env.h"

namespace updater {
namespace {

using errors::testing::ErrorText;

constexpr std::int64_t kPid = 4242;
const std::string kURL = "https://user:secret@example.com/update.dmg";
const std::string kChecksum = std::string(64, 'a');
const std::string kApp = "/Applications/Sample.app";
const std::string kMountPoint = "/Volumes/Sample";
const std::string kNewApp = "/Volumes/Sample/Sample.app";

// Steps that write down each call, in order, and fail with "boom" where asked
// to. The download gives `image`, a real file, so that its removal shows; each
// detach notes whether the image is still there.
Steps RecordingSteps(std::vector<std::string>& calls, const std::string& failing,
                     const std::string& image) {
  auto outcome = [&failing](const std::string& step) {
    return step == failing ? errors::Status(errors::Error("boom")) : errors::Ok();
  };
  auto value = [&failing](const std::string& step,
                          const std::string& v) -> errors::Result<std::string> {
    if (step == failing) return errors::Error("boom");
    return v;
  };
  return {
      .wait =
          [&calls, outcome](std::int64_t pid) {
            calls.push_back("wait " + std::to_string(pid));
            return outcome("wait");
          },
      .download =
          [&calls, value, image](const std::string& url, const std::string& checksum) {
            calls.push_back("download " + url + " " + checksum);
            return value("download", image);
          },
      .mount =
          [&calls, value](const std::string& dmg_path) {
            calls.push_back("mount " + dmg_path);
            return value("mount", kMountPoint);
          },
      .find =
          [&calls, value](const std::string& mount_point) {
            calls.push_back("find " + mount_point);
            return value("find", kNewApp);
          },
      .verify =
          [&calls, outcome](const std::string& new_app_path, const std::string& app_path) {
            calls.push_back("verify " + new_app_path + " " + app_path);
            return outcome("verify");
          },
      .replace =
          [&calls, outcome](const std::string& new_app_path, const std::string& app_path) {
            calls.push_back("replace " + new_app_path + " " + app_path);
            return outcome("replace");
          },
      .unmount =
          [&calls, outcome, image](const std::string& mount_point) {
            calls.push_back("unmount " + mount_point +
                            (fs::testing::Exists(image) ? " (image there)" : " (image gone)"));
            return outcome("unmount");
          },
      .restart =
          [&calls, outcome](const std::string& app_path) {
            calls.push_back("restart " + app_path);
            return outcome("restart");
          },
      .stop = {},  // no stop is ever asked for
  };
}

// Each message as the start of an info record (JSON, the logger's default in
// tests), for an exact match.
std::vector<std::string> InfoRecords(std::vector<std::string> messages) {
  for (std::string& message : messages) message = R"("level":"info","msg":")" + message + "\"";
  return messages;
}

// The calls RecordingSteps notes for each step of a run over `image`, in
// the order the sequence makes them.
std::array<std::string, 8> StepCalls(const std::string& image) {
  return {"wait " + std::to_string(kPid),
          "download " + kURL + " " + kChecksum,
          "mount " + image,
          "find " + kMountPoint,
          "verify " + kNewApp + " " + kApp,
          "replace " + kNewApp + " " + kApp,
          "unmount " + kMountPoint + " (image there)",
          "restart " + kApp};
}

TEST(RunUpdateSequence, StepsFatalRecordsAndCleanUps) {
  fs::testing::ScopedTempDir dir;
  const std::string image = dir / "update-1.dmg";
  const auto [wait, download, mount, find, verify, replace, detach, restart] = StepCalls(image);
  const std::string completed = "Update completed successfully";
  const std::string warning = "Warning: failed to unmount DMG: boom";

  struct Case {
    std::string failing;  // the step whose fake fails, or ""
    std::vector<std::string> calls;
    std::string fatal;                   // the fatal record's message, or ""
    std::vector<std::string> last_info;  // the records after the parameter lines
    bool image_left;                     // whether the downloaded image stays
  };
  const Case cases[] = {
      {"",
       {wait, download, mount, find, verify, replace, detach, restart, detach},
       "",
       {completed},
       false},
      {"wait", {wait}, "Error waiting for process: boom", {}, true},
      {"download", {wait, download}, "Error downloading DMG: boom", {}, true},
      {"mount", {wait, download, mount}, "Error mounting DMG: boom", {}, true},
      {"find", {wait, download, mount, find}, "Error finding .app in DMG: boom", {}, true},
      {"verify", {wait, download, mount, find, verify}, "Error verifying new app: boom", {}, true},
      {"replace",
       {wait, download, mount, find, verify, replace},
       "Error replacing app: boom",
       {},
       true},
      // Only the first detach's failure is logged; the run goes on.
      {"unmount",
       {wait, download, mount, find, verify, replace, detach, restart, detach},
       "",
       {warning, completed},
       false},
      {"restart",
       {wait, download, mount, find, verify, replace, detach, restart},
       "Error restarting app: boom",
       {},
       true},
  };

  std::set<unsigned> fatal_lines;
  for (const Case& c : cases) {
    SCOPED_TRACE("failing step: " + (c.failing.empty() ? "none" : c.failing));
    fs::testing::WriteFile(image, "image");
    std::vector<std::string> calls;
    const Settings settings{kURL, kChecksum, kApp, kPid};
    const std::vector<std::string> args = {"updater", "--download-url=" + kURL};

    logger::testing::LogCapture log;
    const std::optional<FatalRecord> fatal =
        RunUpdateSequence(args, settings, RecordingSteps(calls, c.failing, image));

    EXPECT_EQ(calls, c.calls);
    std::vector<std::string> info = {
        "Starting updater helper",
        "Raw arguments: [updater --download-url=https://user:***@example.com/update.dmg]",
        "Download URL: https://user:***@example.com/update.dmg",
        "App path: " + kApp,
        "App path length: 24 characters",
        "Waiting for PID: 4242",
    };
    info.insert(info.end(), c.last_info.begin(), c.last_info.end());
    log.ExpectMessages(InfoRecords(info));
    EXPECT_EQ(fs::testing::Exists(image), c.image_left);
    if (c.fatal.empty()) {
      EXPECT_FALSE(fatal.has_value()) << fatal->Message();
      continue;
    }
    ASSERT_TRUE(fatal.has_value());
    EXPECT_EQ(fatal->Message(), c.fatal);
    // The record names the line of the sequence that chose it, one per step.
    EXPECT_EQ(std::filesystem::path(fatal->format.where.file_name()).filename(),
              "update_sequence.cpp");
    EXPECT_TRUE(fatal_lines.insert(fatal->format.where.line()).second) << fatal->Message();
  }
}

// A stop request noted while the step `noted_in` runs: that step fails with
// it when it asks the stop itself (`fails`), and every step after it that
// asks (the attach and the detach at their start, the sequence before the
// search, the replacement and the relaunch) finds it.
TEST(RunUpdateSequence, StopRequestEndsTheRunWithTheRecordOfItsStep) {
  fs::testing::ScopedTempDir dir;
  const std::string image = dir / "update-1.dmg";
  const auto [wait, download, mount, find, verify, replace, detach, restart] = StepCalls(image);
  const std::string not_relaunched =
      "Error restarting app: app replaced but not relaunched: stopped by SIGTERM";

  struct Case {
    std::string noted_in;
    bool fails;
    std::vector<std::string> calls;
    std::string fatal;  // or "" for a completed update
  };
  const Case cases[] = {
      {"mount", true, {wait, download, mount}, "Error mounting DMG: stopped by SIGTERM"},
      {"mount", false, {wait, download, mount}, "Error finding .app in DMG: stopped by SIGTERM"},
      // The signature check does not ask: the stop is found after it.
      {"find",
       false,
       {wait, download, mount, find, verify},
       "Error replacing app: stopped by SIGTERM"},
      {"replace",
       true,
       {wait, download, mount, find, verify, replace},
       "Error replacing app: stopped by SIGTERM"},
      {"replace", false, {wait, download, mount, find, verify, replace, detach}, not_relaunched},
      {"unmount", true, {wait, download, mount, find, verify, replace, detach}, not_relaunched},
      {"unmount", false, {wait, download, mount, find, verify, replace, detach}, not_relaunched},
      // The app runs again: the update is complete, and the clean-up's detach
      // is cut short.
      {"restart",
       false,
       {wait, download, mount, find, verify, replace, detach, restart, detach},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noted_in + (c.fails ? ", which fails" : ", which succeeds"));
    fs::testing::WriteFile(image, "image");
    std::vector<std::string> calls;
    bool noted = false;
    const errors::Error stop("stopped by SIGTERM", errors::Kind::kStopped);
    const auto asked = [&noted, &stop] { return noted ? errors::Status(stop) : errors::Ok(); };
    const auto noting = [&](const std::string& step, errors::Status outcome) {
      if (step != c.noted_in) return outcome;
      noted = true;
      return c.fails ? errors::Status(stop) : outcome;
    };
    const std::string none;  // no step fails by itself
    Steps steps = RecordingSteps(calls, none, image);
    steps.stop = asked;
    steps.mount = [&, inner = steps.mount](const std::string& dmg) -> errors::Result<std::string> {
      if (!asked().ok()) return stop;
      errors::Result<std::string> got = inner(dmg);
      if (errors::Status st = noting("mount", errors::Ok()); !st.ok()) return st.error();
      return got;
    };
    steps.find = [&, inner = steps.find](const std::string& mount_point) {
      errors::Result<std::string> got = inner(mount_point);
      (void)noting("find", errors::Ok());
      return got;
    };
    steps.replace = [&, inner = steps.replace](const std::string& from, const std::string& to) {
      return noting("replace", inner(from, to));
    };
    steps.unmount = [&, inner = steps.unmount](const std::string& mount_point) {
      errors::Status got = inner(mount_point);
      if (!asked().ok()) return errors::Status(stop);
      return noting("unmount", got);
    };
    steps.restart = [&, inner = steps.restart](const std::string& app) {
      return noting("restart", inner(app));
    };

    logger::testing::LogCapture log;
    const std::optional<FatalRecord> fatal =
        RunUpdateSequence({"updater"}, {kURL, kChecksum, kApp, kPid}, steps);

    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(fs::testing::Exists(image)) << "the downloaded image stayed";
    if (c.fatal.empty()) {
      EXPECT_FALSE(fatal.has_value()) << fatal->Message();
      EXPECT_EQ(log.Matching("Update completed successfully").size(), 1u);
    } else {
      ASSERT_TRUE(fatal.has_value());
      EXPECT_EQ(fatal->Message(), c.fatal);
    }
  }
}

TEST(RunUpdateSequence, MissingFlagEndsInTheUsageMessageBeforeAnyRecord) {
  const Settings cases[] = {
      {},
      {"", kChecksum, kApp, kPid},
      {kURL, "", kApp, kPid},
      {kURL, kChecksum, "", kPid},
      {kURL, kChecksum, kApp, 0},
  };
  for (const Settings& settings : cases) {
    SCOPED_TRACE(settings.download_url + " " + settings.checksum + " " + settings.app_path + " " +
                 std::to_string(settings.pid));
    std::vector<std::string> calls;
    logger::testing::LogCapture log;
    const std::optional<FatalRecord> fatal =
        RunUpdateSequence({"updater"}, settings, RecordingSteps(calls, "", "/nonexistent"));
    ASSERT_TRUE(fatal.has_value());
    EXPECT_EQ(fatal->Message(), kUsageMessage);
    EXPECT_EQ(std::filesystem::path(fatal->format.where.file_name()).filename(),
              "update_sequence.cpp");
    EXPECT_EQ(calls, std::vector<std::string>());
    EXPECT_EQ(log.size(), 0u);
  }
}

TEST(RunUpdateSequence, NegativePidReachesTheWait) {
  std::vector<std::string> calls;
  logger::testing::LogCapture log;
  const std::optional<FatalRecord> fatal = RunUpdateSequence(
      {"updater"}, {kURL, kChecksum, kApp, -1}, RecordingSteps(calls, "wait", "/nonexistent"));
  EXPECT_EQ(calls, std::vector<std::string>{"wait -1"});
  ASSERT_TRUE(fatal.has_value());
  EXPECT_EQ(fatal->Message(), "Error waiting for process: boom");
}

// Written as main writes it, the record is the one the sequence's own
// LogFatal call would have made: its message and its line.
TEST(FatalRecord, WrittenThroughLogFatalNamesTheSequencesLine) {
  std::vector<std::string> calls;
  std::optional<FatalRecord> fatal;
  {
    logger::testing::LogCapture log;
    fatal = RunUpdateSequence({"updater"}, {kURL, kChecksum, kApp, kPid},
                              RecordingSteps(calls, "mount", "/nonexistent"));
  }
  ASSERT_TRUE(fatal.has_value());
  const std::string record =
      "level=fatal msg=\"Error mounting DMG: boom\" file=\"update_sequence.cpp:" +
      std::to_string(fatal->format.where.line()) + "\"\n$";
  EXPECT_EXIT(
      {
        logger::SetFormatter("text");
        logger::SetLogLevel("debug");
        logger::LogFatal<const std::string&>(fatal->format, fatal->text);
      },
      ::testing::ExitedWithCode(1), record);
}

// Each real step goes by its part of the one value it was built from: the
// wait's probes and pauses, the disk-image tool, the code-signing checker,
// and the stop check of the download and of the copy.
TEST(RealSteps, EachStepGoesByItsPartOfTheConfig) {
  fs::testing::ScopedTempDir tmp;
  const std::string tmpdir = tmp / "tmp";
  const std::string volume = tmp / "volume";
  fs::testing::MakeDir(tmpdir);
  fs::testing::MakeDir(volume);
  fs::testing::MakeDir(tmp / "New.app");
  fs::testing::MakeDir(tmp / "App.app");
  StepsConfig config;
  int pauses = 0;
  config.wait.probes = 2;
  config.wait.sleep = [&pauses](std::chrono::nanoseconds) { ++pauses; };
  config.disk_image.name = "sh";
  config.disk_image.attach_args = [](const std::string& image) {
    return std::vector<std::string>{"-c", "echo \"$0\"", image};
  };
  config.disk_image.detach_args = [](const std::string& mount_point) {
    return std::vector<std::string>{"-c", "exit 3", mount_point};
  };
  config.disk_image.mount_point = [volume](std::string_view output) {
    return output == "/nonexistent/image.dmg\n" ? std::optional<std::string>(volume) : std::nullopt;
  };
  std::vector<std::string> signatures_read;
  config.code_signing = {
      .read = [&signatures_read](const std::string& path) -> errors::Result<codesign::Signature> {
        signatures_read.push_back(path);
        return codesign::Signature{codesign::Signer::kCertificate, "com.example.app", "TEAM1",
                                   "requirement"};
      },
      .check = [](const std::string&, const std::string&) -> errors::Result<codesign::Check> {
        return codesign::Check{codesign::Verdict::kInvalid, "altered", {}};
      },
  };
  bool stopping = true;
  config.stop = [&stopping] {
    return stopping ? errors::Status(errors::Error("stopped by the test", errors::Kind::kStopped))
                    : errors::Ok();
  };
  const Steps steps = RealSteps(config);
  logger::testing::LogCapture log;

  // This process is alive for every probe.
  errors::Status waited = steps.wait(::getpid());
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(),
            "timeout waiting for process " + std::to_string(::getpid()) + " to exit");
  EXPECT_EQ(pauses, 2);

  {
    sys::testing::ScopedEnv env("TMPDIR", tmpdir);
    errors::Result<std::string> downloaded =
        steps.download("http://127.0.0.1:1/update.dmg", kChecksum);
    ASSERT_FALSE(downloaded.ok()) << downloaded.value();
    EXPECT_EQ(downloaded.error().message(), "failed to download: stopped by the test");
    EXPECT_TRUE(fs::testing::ListDir(tmpdir).empty());
  }

  EXPECT_EQ(ErrorText(steps.verify(tmp / "New.app", tmp / "App.app")),
            "new app's signature is invalid: altered");
  EXPECT_EQ(signatures_read, std::vector<std::string>{tmp / "App.app"});

  errors::Status replaced = steps.replace(tmp / "New.app", tmp / "App.app");
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message(), "failed to copy new app: stopped by the test");

  EXPECT_EQ(ErrorText(steps.stop()), "stopped by the test");
  errors::Result<std::string> stopped_attach = steps.mount("/nonexistent/image.dmg");
  ASSERT_FALSE(stopped_attach.ok()) << stopped_attach.value();
  EXPECT_EQ(stopped_attach.error().message(), "stopped by the test");
  EXPECT_EQ(ErrorText(steps.unmount(volume)), "stopped by the test");

  stopping = false;
  errors::Result<std::string> mounted = steps.mount("/nonexistent/image.dmg");
  ASSERT_TRUE(mounted.ok()) << mounted.error().message();
  EXPECT_EQ(mounted.value(), volume);

  errors::Status unmounted = steps.unmount(volume);
  ASSERT_FALSE(unmounted.ok());
  EXPECT_EQ(unmounted.error().message(), "failed to unmount: exit status 3");
}

TEST(MaskArguments, HidesPasswordsInFlagValuesAndBareArguments) {
  const std::vector<std::string> args = {
      "/Applications/App.app/Contents/MacOS/updater",
      "--download-url=https://user:secret@example.com/a.dmg",
      "-download-url",
      "http://u:p=w@example.com/b.dmg?x=1",
      "--checksum=abc=def",
      "--app-path=/Applications/My App.app",
      "--",
      "https://a:b@h/",
  };
  const std::vector<std::string> want = {
      "/Applications/App.app/Contents/MacOS/updater",
      "--download-url=https://user:***@example.com/a.dmg",
      "-download-url",
      "http://u:***@example.com/b.dmg?x=1",
      "--checksum=abc=def",
      "--app-path=/Applications/My App.app",
      "--",
      "https://a:***@h/",
  };
  EXPECT_EQ(MaskArguments(args), want);
}

}  // namespace
}  // namespace updater
