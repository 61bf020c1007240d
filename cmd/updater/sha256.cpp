/*
 * Computes SHA-256 with an OpenSSL EVP context that the constructor creates and initialises, while
 * ok_ records whether it is still usable. Update takes bytes in any number of pieces; HexDigest
 * finalises once, after which every call fails. Errors carry OpenSSL's queued reason when there is
 * one.
 */
#include "sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace updater {

namespace {

errors::Error OpenSslError(std::string_view what) {
  std::string text = "sha256: ";
  text += what;
  // Takes the oldest queued code; zero means none was left, so only the message is given.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  return errors::Error(std::move(text));
}

}  // namespace

void Sha256::CtxDeleter::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A failed allocation or init leaves ok_ false, which each later call reports as a setup error.
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

errors::Status Sha256::Update(std::string_view bytes) {
  if (!ok_) return OpenSslError("digest could not be set up");
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
    ok_ = false;
    return OpenSslError("update failed");
  }
  return errors::Ok();
}

errors::Result<std::string> Sha256::HexDigest() {
  if (!ok_) return OpenSslError("digest could not be set up");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Cleared before finalising so that a second HexDigest, or an Update after it, fails even when
  // the final call itself succeeded.
  ok_ = false;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) return OpenSslError("final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first: byte 0xba becomes "ba", so 32 bytes give 64 digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace updater
