#include "body_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace http {
namespace {

// How bytes go in: copied by Append, or written into Space() and committed,
// as a decoder does, in steps of at most the space there is.
enum class Way { kAppend, kWriteIntoSpace };
struct Step {
  Way way;
  size_t size;
};

struct Fed {
  std::vector<std::string> pieces;  // as the sink got them, in order
  size_t before_flush = 0;          // how many of them came before Flush
  std::string sent;                 // everything given, in order
};

// Feeds `steps` of distinct bytes through a buffer of `capacity`, then flushes.
Fed Feed(size_t capacity, const std::vector<Step>& steps) {
  Fed fed;
  BodyBuffer buffer(capacity, [&](std::string_view bytes) {
    fed.pieces.emplace_back(bytes);
    return errors::Ok();
  });
  auto next_bytes = [&](size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (fed.sent.size() + i) % 26);
    fed.sent += bytes;
    return bytes;
  };
  for (const Step& step : steps) {
    if (step.way == Way::kAppend) {
      EXPECT_TRUE(buffer.Append(next_bytes(step.size)).ok());
      continue;
    }
    for (size_t left = step.size; left > 0;) {
      const std::span<char> space = buffer.Space();
      EXPECT_FALSE(space.empty());
      const size_t n = std::min(left, space.size());
      const std::string bytes = next_bytes(n);
      std::copy(bytes.begin(), bytes.end(), space.begin());
      EXPECT_TRUE(buffer.Commit(n).ok());
      left -= n;
    }
  }
  fed.before_flush = fed.pieces.size();
  EXPECT_TRUE(buffer.Flush().ok());
  return fed;
}

TEST(BodyBuffer, HandsOnWholeBuffersInOrderAndTheRestAtFlush) {
  constexpr Way kA = Way::kAppend;
  constexpr Way kW = Way::kWriteIntoSpace;
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<size_t> want_sizes;
    size_t want_before_flush;
  } cases[] = {
      {"nothing", {}, {}, 0},
      {"less than a buffer waits for the flush", {{kA, 3}, {kA, 4}}, {7}, 0},
      {"a buffer filled exactly goes at once", {{kA, 10}}, {10}, 1},
      {"small pieces gathered",
       {{kA, 4}, {kA, 4}, {kA, 4}, {kA, 4}, {kA, 4}, {kA, 4}},
       {10, 10, 4},
       2},
      {"one piece over several buffers", {{kA, 25}}, {10, 10, 5}, 2},
      {"written into the space", {{kW, 7}, {kW, 7}, {kW, 7}}, {10, 10, 1}, 2},
      {"copied and written mixed", {{kA, 6}, {kW, 6}, {kA, 9}, {kW, 1}}, {10, 10, 2}, 2},
      {"empty pieces change nothing", {{kA, 0}, {kW, 0}, {kA, 3}, {kA, 0}}, {3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fed fed = Feed(10, c.steps);
    std::vector<size_t> sizes;
    std::string joined;
    for (const std::string& piece : fed.pieces) {
      sizes.push_back(piece.size());
      joined += piece;
    }
    EXPECT_EQ(sizes, c.want_sizes);
    EXPECT_EQ(fed.before_flush, c.want_before_flush);
    EXPECT_EQ(joined, fed.sent);
  }
}

TEST(BodyBuffer, SinkFailureIsReturnedAndWhatWasHeldIsNotHandedOnAgain) {
  std::vector<std::string> got;
  BodyBuffer buffer(4, [&](std::string_view bytes) {
    got.emplace_back(bytes);
    return errors::Status(errors::Error("disk full"));
  });
  const errors::Status appended = buffer.Append("abcdef");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().message(), "disk full");
  EXPECT_EQ(got, std::vector<std::string>{"abcd"});  // the copy stopped at the failure
  EXPECT_TRUE(buffer.Flush().ok());                  // nothing left to hand on
  EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace http
