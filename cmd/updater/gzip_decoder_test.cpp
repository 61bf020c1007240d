#include "gzip_decoder.h"

#include <gtest/gtest.h>

#include "download_test_support.h"

namespace updater {
namespace {

using test_support::Gzip;

struct Decoded {
  errors::Status fed;
  errors::Status finished;
  std::string bytes;
  size_t largest = 0;
};

// Feeds `coded` in pieces of `piece` bytes.
Decoded Decode(std::string_view coded, size_t piece) {
  GzipDecoder decoder;
  Decoded out;
  const BodySink sink = [&](std::string_view bytes) {
    out.bytes += bytes;
    out.largest = std::max(out.largest, bytes.size());
    return errors::Ok();
  };
  for (size_t at = 0; at < coded.size() && out.fed.ok(); at += piece) {
    out.fed = decoder.Feed(coded.substr(at, piece), sink);
  }
  out.finished = decoder.Finish();
  return out;
}

TEST(GzipDecoder, DecodesMembersInAnyPiecesThroughOne32KiBBuffer) {
  const std::string first(1'000'000, 'a');
  const std::string second = "and a second member";
  const std::string coded = Gzip(first) + Gzip(second);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{32 * 1024}, coded.size()}) {
    SCOPED_TRACE(piece);
    const Decoded d = Decode(coded, piece);
    ASSERT_TRUE(d.fed.ok()) << d.fed.error().message();
    ASSERT_TRUE(d.finished.ok());
    EXPECT_EQ(d.bytes, first + second);
    EXPECT_LE(d.largest, 32u * 1024);
  }
}

TEST(GzipDecoder, RejectsDamagedOrShortData) {
  const std::string coded = Gzip("some image bytes");
  std::string bad_crc = coded;
  bad_crc[bad_crc.size() - 5] ^= 0x10;
  struct Case {
    std::string name, coded, want;
  } cases[] = {
      {"not gzip", "plain text, not gzip", "gzip: incorrect header check"},
      {"damaged check sum", bad_crc, "gzip: incorrect data check"},
      {"cut short", coded.substr(0, coded.size() - 3), "gzip: unexpected end of data"},
      {"garbage after a member", coded + "xyz", "gzip: incorrect header check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.coded, 1024);
    const errors::Status& failed = d.fed.ok() ? d.finished : d.fed;
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), c.want);
  }
}

TEST(GzipDecoder, EmptyBodyDecodesToNothing) {
  const Decoded d = Decode("", 1);
  EXPECT_TRUE(d.fed.ok());
  EXPECT_TRUE(d.finished.ok());
  EXPECT_EQ(d.bytes, "");
}

}  // namespace
}  // namespace updater
