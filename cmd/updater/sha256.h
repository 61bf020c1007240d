// SHA-256 over input given in pieces, through OpenSSL's EVP interface (which
// uses the CPU's SHA instructions where present).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.h"

struct evp_md_ctx_st;

namespace updater {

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
  struct CtxDeleter {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxDeleter> ctx_;
  bool ok_ = false;
};

}  // namespace updater
