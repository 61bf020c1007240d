// A whole gzip body decoded at once by zlib, members one after another: the
// reference the fuzz targets hold the client's piecewise decoding to.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct GunzipResult {
  bool ok = true;     // false: damaged, or the data ended inside a member
  std::string bytes;  // what decoded, up to the damage
};

inline GunzipResult Gunzip(std::string_view coded) {
  GunzipResult result;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  z.avail_in = static_cast<uInt>(coded.size());
  std::vector<char> out(1 << 16);
  while (z.avail_in > 0) {
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      result.bytes.append(out.data(), out.size() - z.avail_out);
    } while (rc == Z_OK && z.avail_out == 0);
    if (rc == Z_STREAM_END) {
      inflateReset(&z);
      continue;
    }
    result.ok = false;
    break;
  }
  inflateEnd(&z);
  return result;
}

}  // namespace fuzz
