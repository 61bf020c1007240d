// The SHA-256 backend for systems other than Apple's: OpenSSL's EVP interface.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

#include "sha256.h"

namespace digest {

namespace {

errors::Error OpenSslError(std::string_view what) {
  std::string text = "sha256: ";
  text += what;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  return errors::Error(std::move(text));
}

}  // namespace

struct Sha256::State {
  State() : ctx(EVP_MD_CTX_new()) {}
  ~State() { EVP_MD_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  ok_ = state_->ctx != nullptr && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

errors::Status Sha256::Update(std::string_view bytes) {
  if (!ok_) return OpenSslError("digest could not be set up");
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) {
    ok_ = false;
    return OpenSslError("update failed");
  }
  return errors::Ok();
}

errors::Result<Sha256::Digest> Sha256::Finish() {
  if (!ok_) return OpenSslError("digest could not be set up");
  ok_ = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1) return OpenSslError("final failed");
  Digest out;
  if (size != out.size()) return OpenSslError("digest has the wrong size");
  std::copy(digest, digest + size, out.begin());
  return out;
}

}  // namespace digest
