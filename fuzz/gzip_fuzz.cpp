// The gzip decoder of response bodies.
//
// Round trip: bytes from the data, compressed by zlib into one or more gzip
// members at a level from the data, come back equal when fed to the decoder
// in pieces of sizes from the data, through a body buffer of a size from the
// data.
//
// Any input: fed the same way, the decoder ends in data or in an error
// ("gzip: ..."), never writes past its buffer (AddressSanitizer watches the
// buffer, allocated to its exact size), and agrees with a reference decoding
// of the whole input at once by zlib: the same bytes when that succeeds, an
// error when it fails. A sink that fails stops the decoding with its error.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "gzip_reference.h"
#include "http/body_buffer.h"
#include "http/gzip_decoder.h"

namespace {

using fuzz::Reader;
using fuzz::Shown;

std::string Compress(std::string_view plain, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Decoded {
  errors::Status status;
  std::string bytes;
  size_t sink_calls_after_failure = 0;
};

// Feeds `coded` in pieces whose sizes come from `sizes`, through a buffer of
// `capacity`; the sink fails once it has taken `fail_after` bytes.
Decoded Decode(std::string_view coded, Reader sizes, size_t capacity, size_t fail_after) {
  Decoded d;
  bool failed = false;
  http::BodyBuffer buffer(capacity, [&](std::string_view bytes) -> errors::Status {
    if (failed) ++d.sink_calls_after_failure;
    if (d.bytes.size() + bytes.size() > fail_after) {
      failed = true;
      return errors::Error("sink full");
    }
    d.bytes += bytes;
    return errors::Ok();
  });
  if (!buffer.allocated()) std::abort();
  http::GzipDecoder decoder;
  while (!coded.empty() && d.status.ok()) {
    const size_t piece =
        std::min<size_t>(coded.size(), 1 + sizes.Byte() % 64 * (sizes.Byte() % 4 ? 1 : 97));
    d.status = decoder.Feed(coded.substr(0, piece), buffer);
    coded.remove_prefix(piece);
  }
  if (d.status.ok()) d.status = buffer.Flush();
  if (d.status.ok()) d.status = decoder.Finish();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{std::string_view(reinterpret_cast<const char*>(data), size)};
  const unsigned mode = in.Byte();
  const size_t capacity = 1 + in.Byte() * (in.Byte() % 8 + 1);
  const Reader sizes{in.data.substr(0, std::min<size_t>(in.data.size(), 32))};

  if (mode % 2 == 0) {
    // Round trip, with one to three members.
    const int level = static_cast<int>(in.Byte() % 10);
    const size_t members = 1 + in.Byte() % 3;
    const std::string_view plain = in.data;
    std::string coded;
    for (size_t m = 0; m < members; ++m) {
      const size_t from = plain.size() * m / members, to = plain.size() * (m + 1) / members;
      coded += Compress(plain.substr(from, to - from), level);
    }
    const Decoded d = Decode(coded, sizes, capacity, SIZE_MAX);
    const std::string shown = "plain " + Shown(plain) + "\ncapacity " + std::to_string(capacity) +
                              ", members " + std::to_string(members) + "\ndecoded " +
                              Shown(d.bytes) +
                              (d.status.ok() ? "" : "\nerror " + d.status.error().message());
    FUZZ_CHECK(d.status.ok() && d.bytes == plain, "gzip data decodes to what was compressed",
               shown);
    return 0;
  }

  const std::string_view coded = in.data;
  const size_t fail_after = mode % 4 == 3 ? in.Byte() * 64 : SIZE_MAX;
  const Decoded d = Decode(coded, sizes, capacity, fail_after);
  const fuzz::GunzipResult ref = fuzz::Gunzip(coded);
  const std::string shown = "input " + Shown(coded) + "\ncapacity " + std::to_string(capacity) +
                            "\ndecoded " + Shown(d.bytes) +
                            (d.status.ok() ? "" : "\nerror " + Shown(d.status.error().message())) +
                            "\nreference " + (ref.ok ? "ok " : "fails ") + Shown(ref.bytes);
  FUZZ_CHECK(d.sink_calls_after_failure == 0, "nothing reaches the sink after it failed", shown);
  if (!d.status.ok()) {
    const std::string& message = d.status.error().message();
    FUZZ_CHECK(message.starts_with("gzip: ") || message == "sink full",
               "a failure is the decoder's or the sink's", shown);
    FUZZ_CHECK(ref.bytes.starts_with(d.bytes), "what was handed on before a failure is right",
               shown);
    if (message == "sink full") return 0;
    FUZZ_CHECK(!ref.ok, "data that decodes never fails", shown);
    return 0;
  }
  FUZZ_CHECK(ref.ok, "damaged or cut-short data never decodes", shown);
  FUZZ_CHECK(d.bytes == ref.bytes, "data decodes to the reference's bytes", shown);
  return 0;
}
