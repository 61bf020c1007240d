#include <string>

#include "codesign/code_signature.h"
#include "logger/logger.h"
#include "steps.h"

namespace updater {
namespace {

using codesign::Signer;
using codesign::Verdict;

// Who signed, in the words of the records: "identifier X, Team ID Y".
std::string SignerText(const codesign::Signature& signature) {
  switch (signature.signer) {
    case Signer::kUnsigned:
      return "no signature";
    case Signer::kAdHoc:
      return "ad hoc signature, identifier " + signature.identifier;
    case Signer::kCertificate:
      break;
  }
  return "identifier " + signature.identifier +
         (signature.team_id.empty() ? ", no Team ID" : ", Team ID " + signature.team_id);
}

}  // namespace

SignatureChecker SystemSignatureChecker() {
  if (!codesign::Supported()) return {};
  return {.read = codesign::ReadSignature, .check = codesign::CheckSignature};
}

errors::Status verifyNewApp(const std::string& new_app_path, const std::string& app_path,
                            const SignatureChecker& checker) {
  if (!checker) return errors::Ok();

  errors::Result<codesign::Signature> installed = checker.read(app_path);
  if (!installed.ok()) {
    return errors::Error::Wrap("cannot read the installed app's signature", installed.error());
  }
  // An unsigned or ad hoc signed app names no one the new app could be held
  // to: the checksum alone vouches for it, as before this check existed.
  if (installed.value().signer != Signer::kCertificate) {
    logger::LogInfo(
        "Not checking new app's signature: installed app is not signed with a certificate ({})",
        installed.value().signer == Signer::kAdHoc ? "ad hoc signature" : "no signature");
    return errors::Ok();
  }

  const std::string& requirement = installed.value().designated_requirement;
  errors::Result<codesign::Check> checked = checker.check(new_app_path, requirement);
  if (!checked.ok()) {
    return errors::Error::Wrap("cannot check the new app's signature", checked.error());
  }
  const codesign::Check& check = checked.value();
  switch (check.verdict) {
    case Verdict::kValid:
      logger::LogInfo("Verified new app's signature: {}", SignerText(check.signature));
      return errors::Ok();
    case Verdict::kUnsigned:
      return errors::Error("new app is not signed, but the installed app is (" +
                           SignerText(installed.value()) + ")");
    case Verdict::kInvalid:
      return errors::Error("new app's signature is invalid" +
                           (check.detail.empty() ? "" : ": " + check.detail));
    case Verdict::kRequirementNotMet:
      break;
  }
  return errors::Error(
      "new app is signed by someone else (" + SignerText(check.signature) +
      "): it does not satisfy the installed app's designated requirement: " + requirement);
}

}  // namespace updater
