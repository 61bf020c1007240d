#include "gzip_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "http/testing/bodies.h"
#include "http_get.h"

namespace http {
namespace {

using namespace http::testing;

struct Decoded {
  errors::Status fed;
  errors::Status finished;
  std::string bytes;
  std::vector<size_t> sizes;  // of the pieces handed on, in order
};

// Feeds `coded` in pieces of `piece` bytes through a body buffer of
// `capacity`, flushed at the end.
Decoded Decode(std::string_view coded, size_t piece, size_t capacity = kBodyPieceSize) {
  GzipDecoder decoder;
  Decoded out;
  BodyBuffer buffer(capacity, [&](std::string_view bytes) {
    out.bytes += bytes;
    out.sizes.push_back(bytes.size());
    return errors::Ok();
  });
  for (size_t at = 0; at < coded.size() && out.fed.ok(); at += piece) {
    out.fed = decoder.Feed(coded.substr(at, piece), buffer);
  }
  out.finished = decoder.Finish();
  if (out.fed.ok()) out.fed = buffer.Flush();
  return out;
}

TEST(GzipDecoder, DecodesMembersInAnyPiecesIntoWholeBuffers) {
  const std::string first(1'000'000, 'a');
  const std::string second = "and a second member";
  const std::string coded = Gzip(first) + Gzip(second);
  const std::string want = first + second;
  struct Case {
    size_t piece, capacity;
  } cases[] = {
      {1, kBodyPieceSize},         {7, kBodyPieceSize},
      {32 * 1024, kBodyPieceSize}, {coded.size(), kBodyPieceSize},
      {coded.size(), 1},           {7, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "piece " << c.piece << ", buffer " << c.capacity);
    const Decoded d = Decode(coded, c.piece, c.capacity);
    ASSERT_TRUE(d.fed.ok()) << d.fed.error().message();
    ASSERT_TRUE(d.finished.ok());
    EXPECT_EQ(d.bytes, want);
    // Every piece but the last fills the buffer.
    const size_t whole = want.size() / c.capacity;
    ASSERT_EQ(d.sizes.size(), whole + (want.size() % c.capacity != 0));
    EXPECT_EQ(std::count(d.sizes.begin(), d.sizes.end(), c.capacity), static_cast<long>(whole));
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
}  // namespace http
