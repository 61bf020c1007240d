#include "sha256.h"

namespace digest {

errors::Result<std::string> Sha256::HexDigest() {
  auto digest = Finish();
  if (!digest.ok()) return digest.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.value().size() * 2);
  for (const std::uint8_t byte : digest.value()) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

}  // namespace digest
