#include "gzip_decoder.h"

#include <zlib.h>

#include <span>
#include <string>

namespace http {

namespace {

// 15-bit window, plus 16: expect a gzip header and trailer rather than zlib's.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

struct GzipDecoder::State {
  z_stream stream{};
  bool ready = false;
  bool in_member = false;  // some of a member has been read, but not its end
};

GzipDecoder::GzipDecoder() : state_(std::make_unique<State>()) {
  state_->ready = inflateInit2(&state_->stream, kGzipWindowBits) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
  if (state_->ready) inflateEnd(&state_->stream);
}

errors::Status GzipDecoder::Feed(std::string_view coded, BodyBuffer& out) {
  State& s = *state_;
  if (!s.ready) return errors::Error("gzip: decoder could not be set up");
  z_stream& z = s.stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  z.avail_in = static_cast<uInt>(coded.size());
  while (z.avail_in > 0 || s.in_member) {
    if (!s.in_member) {
      // Another member follows the one that ended.
      if (inflateReset(&z) != Z_OK) return errors::Error("gzip: decoder reset failed");
      s.in_member = true;
    }
    const std::span<char> space = out.Space();
    z.next_out = reinterpret_cast<Bytef*>(space.data());
    z.avail_out = static_cast<uInt>(space.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (auto held = out.Commit(space.size() - z.avail_out); !held.ok()) return held;
    if (rc == Z_STREAM_END) {
      s.in_member = false;
      continue;
    }
    if (rc == Z_BUF_ERROR) break;  // no progress without more input
    if (rc != Z_OK) {
      return errors::Error(std::string("gzip: ") + (z.msg != nullptr ? z.msg : "invalid data"));
    }
    if (z.avail_in == 0 && z.avail_out > 0) break;  // all input taken, all output out
  }
  return errors::Ok();
}

errors::Status GzipDecoder::Finish() const {
  if (state_->in_member) return errors::Error("gzip: unexpected end of data");
  return errors::Ok();
}

}  // namespace http
