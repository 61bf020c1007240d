// Systems without code signing: callers ask Supported() first.
#include "code_signature.h"

namespace codesign {

bool Supported() {
  return false;
}

errors::Result<Signature> ReadSignature(const std::string&) {
  return errors::Error("this system does not sign code");
}

errors::Result<Check> CheckSignature(const std::string&, const std::string&) {
  return errors::Error("this system does not sign code");
}

}  // namespace codesign
