// The SHA-256 backend for Apple systems: CommonCrypto, part of libSystem.
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <cstddef>

#include "sha256.h"

namespace digest {

namespace {

// CC_LONG, the length type of CC_SHA256_Update, is 32 bits wide: longer input
// goes in pieces of at most this many bytes.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

errors::Error CommonCryptoError(std::string_view what) {
  return errors::Error("sha256: " + std::string(what));
}

}  // namespace

struct Sha256::State {
  CC_SHA256_CTX ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  ok_ = CC_SHA256_Init(&state_->ctx) == 1;
}

Sha256::~Sha256() = default;

errors::Status Sha256::Update(std::string_view bytes) {
  if (!ok_) return CommonCryptoError("digest could not be set up");
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxPiece);
    if (CC_SHA256_Update(&state_->ctx, bytes.data(), static_cast<CC_LONG>(piece)) != 1) {
      ok_ = false;
      return CommonCryptoError("update failed");
    }
    bytes.remove_prefix(piece);
  }
  return errors::Ok();
}

errors::Result<Sha256::Digest> Sha256::Finish() {
  if (!ok_) return CommonCryptoError("digest could not be set up");
  ok_ = false;
  static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Digest>);
  Digest out;
  if (CC_SHA256_Final(out.data(), &state_->ctx) != 1) return CommonCryptoError("final failed");
  return out;
}

}  // namespace digest
