#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codesign/code_signature.h"
#include "errors/testing/error_text.h"
#include "logger/testing/log_capture.h"
#include "steps.h"

namespace updater {
namespace {

using codesign::Check;
using codesign::Signature;
using codesign::Signer;
using codesign::Verdict;
using errors::testing::ErrorText;

const std::string kInstalled = "/Applications/Sample.app";
const std::string kNew = "/Volumes/Sample/Sample.app";
const std::string kRequirement =
    R"(identifier "com.example.sample" and anchor apple generic and certificate leaf[subject.OU] = "TEAM123456")";

const Signature kTeamSigned{Signer::kCertificate, "com.example.sample", "TEAM123456", kRequirement};
const Signature kOtherTeam{Signer::kCertificate, "com.example.sample", "OTHER98765", "other"};
const Signature kNoTeam{Signer::kCertificate, "com.example.sample", "", "self-signed"};
const Signature kAdHoc{Signer::kAdHoc, "com.example.sample", "", ""};
const Signature kUnsigned{};

// A checker that answers from the case and writes down what it was asked.
struct Answers {
  errors::Result<Signature> installed;
  std::optional<errors::Result<Check>> new_app;  // nullopt: must not be asked
};

SignatureChecker AnsweringChecker(const Answers& answers, std::vector<std::string>& asked) {
  return {
      .read =
          [&answers, &asked](const std::string& path) {
            asked.push_back("read " + path);
            return answers.installed;
          },
      .check =
          [&answers, &asked](const std::string& path, const std::string& requirement) {
            asked.push_back("check " + path + " against " + requirement);
            if (!answers.new_app) return errors::Result<Check>(errors::Error("not expected"));
            return *answers.new_app;
          },
  };
}

TEST(VerifyNewApp, InstalledSignatureDecidesWhatTheNewAppMustBe) {
  const std::string checked = "check " + kNew + " against " + kRequirement;
  struct Case {
    std::string name;
    Answers answers;
    bool asks_check;      // whether the new app is checked at all
    std::string info;     // the one record, or ""
    std::string failure;  // the step's error, or "" for success
  };
  const Case cases[] = {
      {"installed app unsigned: nothing to hold the new one to",
       {kUnsigned, std::nullopt},
       false,
       "Not checking new app's signature: installed app is not signed with a certificate "
       "(no signature)",
       ""},
      {"installed app ad hoc signed",
       {kAdHoc, std::nullopt},
       false,
       "Not checking new app's signature: installed app is not signed with a certificate "
       "(ad hoc signature)",
       ""},
      {"installed signature unreadable",
       {errors::Error("no code at /Applications/Sample.app"), std::nullopt},
       false,
       "",
       "cannot read the installed app's signature: no code at /Applications/Sample.app"},
      {"same team",
       {kTeamSigned, Check{Verdict::kValid, "", kTeamSigned}},
       true,
       "Verified new app's signature: identifier com.example.sample, Team ID TEAM123456",
       ""},
      {"a certificate without a Team ID",
       {kTeamSigned, Check{Verdict::kValid, "", kNoTeam}},
       true,
       "Verified new app's signature: identifier com.example.sample, no Team ID",
       ""},
      {"new app unsigned",
       {kTeamSigned, Check{Verdict::kUnsigned, "", kUnsigned}},
       true,
       "",
       "new app is not signed, but the installed app is (identifier com.example.sample, "
       "Team ID TEAM123456)"},
      {"new app altered after signing",
       {kTeamSigned, Check{Verdict::kInvalid,
                           "a sealed resource is missing or invalid (altered: "
                           "/Volumes/Sample/Sample.app/Contents/Resources/greeting.txt)",
                           kTeamSigned}},
       true,
       "",
       "new app's signature is invalid: a sealed resource is missing or invalid (altered: "
       "/Volumes/Sample/Sample.app/Contents/Resources/greeting.txt)"},
      {"invalid without details",
       {kTeamSigned, Check{Verdict::kInvalid, "", kTeamSigned}},
       true,
       "",
       "new app's signature is invalid"},
      {"new app signed by another team",
       {kTeamSigned, Check{Verdict::kRequirementNotMet, "", kOtherTeam}},
       true,
       "",
       "new app is signed by someone else (identifier com.example.sample, Team ID OTHER98765): "
       "it does not satisfy the installed app's designated requirement: " +
           kRequirement},
      {"new app only ad hoc signed",
       {kTeamSigned, Check{Verdict::kRequirementNotMet, "", kAdHoc}},
       true,
       "",
       "new app is signed by someone else (ad hoc signature, identifier com.example.sample): "
       "it does not satisfy the installed app's designated requirement: " +
           kRequirement},
      {"check cannot run",
       {kTeamSigned, errors::Result<Check>(errors::Error("no code at /Volumes/Sample/Sample.app"))},
       true,
       "",
       "cannot check the new app's signature: no code at /Volumes/Sample/Sample.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    logger::testing::LogCapture log;

    const errors::Status verified =
        verifyNewApp(kNew, kInstalled, AnsweringChecker(c.answers, asked));

    EXPECT_EQ(ErrorText(verified), c.failure.empty() ? "ok" : c.failure);
    std::vector<std::string> want_asked = {"read " + kInstalled};
    if (c.asks_check) want_asked.push_back(checked);
    EXPECT_EQ(asked, want_asked);
    if (c.info.empty()) {
      EXPECT_EQ(log.size(), 0u);
    } else {
      log.ExpectMessages({R"("level":"info","msg":")" + c.info + "\""});
    }
  }
}

TEST(VerifyNewApp, WithoutCodeSigningChecksNothingAndSaysNothing) {
  logger::testing::LogCapture log;
  EXPECT_TRUE(verifyNewApp(kNew, kInstalled, SignatureChecker{}).ok());
  EXPECT_EQ(log.size(), 0u);
  // The program's own checker is empty exactly where the system signs no code.
  EXPECT_EQ(static_cast<bool>(SystemSignatureChecker()), codesign::Supported());
}

}  // namespace
}  // namespace updater
