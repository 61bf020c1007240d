// SHA-256 over input given in pieces, through the platform's own crypto:
// CommonCrypto on Apple systems, OpenSSL's EVP interface (which uses the CPU's
// SHA instructions where present) elsewhere. The build picks the backend.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace digest {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  errors::Status Update(std::string_view bytes);
  // The digest of everything given so far as 64 lower-case hexadecimal digits.
  // Ends the digest: call once.
  errors::Result<std::string> HexDigest();

 private:
  using Digest = std::array<std::uint8_t, 32>;
  // The backend's context; each backend defines it.
  struct State;
  errors::Result<Digest> Finish();

  std::unique_ptr<State> state_;
  bool ok_ = false;
};

}  // namespace digest
