#include "int_literal.h"

#include <gtest/gtest.h>

#include <limits>

namespace updater {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ParseIntLiteral, ValuesAndErrors) {
  struct Case {
    const char* text;
    std::int64_t want;  // checked only when error is empty
    const char* error;
  } cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"-0", 0, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"-0xff", -255, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"010", 8, ""},
      {"00", 0, ""},
      {"0b101", 5, ""},
      {"0B101", 5, ""},
      {"+0b1", 1, ""},
      {"1_000_000", 1000000, ""},
      {"0x_1F", 31, ""},
      {"0b_1_0", 2, ""},
      {"0o_7", 7, ""},
      {"0_7", 7, ""},
      {"-1_2", -12, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"0x7fffffffffffffff", kMax, ""},
      {"-0x8000000000000000", kMin, ""},
      {"0777777777777777777777", kMax, ""},
      {"00000000000000000000000000042", 042, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"+9223372036854775808", 0, "value out of range"},
      {"18446744073709551616", 0, "value out of range"},
      {"0x10000000000000000", 0, "value out of range"},
      {"-0x8000000000000001", 0, "value out of range"},
      {"99999999999999999999999999999", 0, "value out of range"},
      {"", 0, "parse error"},
      {"+", 0, "parse error"},
      {"-", 0, "parse error"},
      {"+-1", 0, "parse error"},
      {"--1", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1 ", 0, "parse error"},
      {"abc", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {"1.0", 0, "parse error"},
      {"08", 0, "parse error"},
      {"09", 0, "parse error"},
      {"0o8", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"0xg", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"0o", 0, "parse error"},
      {"-0x", 0, "parse error"},
      {"x1", 0, "parse error"},
      {"0x_", 0, "parse error"},
      {"0x__1", 0, "parse error"},
      {"1__2", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"-_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"0_", 0, "parse error"},
      {"0_x1", 0, "parse error"},
      {"1_a", 0, "parse error"},
      // Not a literal at all, so the length of its digits does not matter.
      {"99999999999999999999999999999x", 0, "parse error"},
      {"9223372036854775808_", 0, "parse error"},
      {"99999999999999999999__9", 0, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const errors::Result<std::int64_t> got = ParseIntLiteral(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), c.want);
    } else {
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace updater
