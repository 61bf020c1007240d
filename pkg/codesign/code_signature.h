// Who signed a piece of code, and whether it is validly signed and satisfies
// a code requirement: the system's code signing, read through the Security
// framework on Apple systems. Other systems have no code signing, and there
// Supported() is false and the two calls are not made.
//
// A path names an application bundle (a directory) or a single Mach-O
// program; both carry their signature.
#pragma once

#include <string>

#include "errors/errors.h"

namespace codesign {

// How code is signed.
enum class Signer {
  kUnsigned,     // no signature at all
  kAdHoc,        // signed without an identity: it names no one
  kCertificate,  // signed with a certificate's identity
};

// What a signature says about its code. Read as it stands: reading does not
// validate it.
struct Signature {
  Signer signer = Signer::kUnsigned;
  // The signing identifier (usually the bundle identifier); empty when
  // unsigned.
  std::string identifier;
  // The Team ID of the signing certificate; empty when it has none (ad hoc,
  // unsigned, or a certificate that no developer team issued).
  std::string team_id;
  // The designated requirement in its text form, which any later version
  // of the code must satisfy; set only for kCertificate.
  std::string designated_requirement;
};

// The outcome of checking code against a requirement.
enum class Verdict {
  kValid,              // validly signed, and satisfies the requirement
  kUnsigned,           // no signature
  kInvalid,            // a signature that does not hold (altered, broken, incomplete)
  kRequirementNotMet,  // a valid signature that the requirement does not accept
};

struct Check {
  Verdict verdict = Verdict::kUnsigned;
  // For kInvalid: what failed and where (the file or architecture), in the
  // system's words.
  std::string detail;
  // What the checked code's own signature says (as ReadSignature would).
  Signature signature;
};

// True where the system signs code (Apple systems).
bool Supported();

// The signature of the code at `path`; an error when no code can be read
// there. Only where Supported().
errors::Result<Signature> ReadSignature(const std::string& path);

// Validates the code at `path` completely (every architecture, nested code,
// strict rules) and tests it against `requirement` (a requirement in its
// text form, as Signature::designated_requirement). An error only when the
// check itself cannot run (no code at the path, a requirement that does not
// parse). Only where Supported().
errors::Result<Check> CheckSignature(const std::string& path, const std::string& requirement);

}  // namespace codesign
