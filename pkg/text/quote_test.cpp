#include "quote.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Quote, FollowsTheTextValueRule) {
  struct Case {
    const char* name;
    std::string input;
    std::string quoted;  // Quote(input)
    bool needs_quoting;
  };
  const Case cases[] = {
      {"bare set", "Done-1.2_a/b@c^d+eZ", R"("Done-1.2_a/b@c^d+eZ")", false},
      {"empty", "", R"("")", false},
      {"space", "Update completed successfully", R"("Update completed successfully")", true},
      {"colon", "main.cpp:42", R"("main.cpp:42")", true},
      {"quote and backslash", R"(say "hi" \ now)", R"("say \"hi\" \\ now")", true},
      {"named control escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", true},
      {"other controls and DEL", std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")", true},
      {"invalid UTF-8 bytes", "a\xff\xe2\x82", R"("a\xff\xe2\x82")", true},
      {"overlong form", "\xc0\xaf", R"("\xc0\xaf")", true},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")", true},
      {"non-ASCII letter stays", "caf\xc3\xa9", "\"caf\xc3\xa9\"", true},
      {"combining mark stays", "e\xcc\x81", "\"e\xcc\x81\"", true},
      {"symbol above U+FFFF stays", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", true},
      {"no-break space and format char", "\xc2\xa0\xe2\x80\x8b", R"("\u00a0\u200b")", true},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")", true},
      {"noncharacter U+FFFE", "\xef\xbf\xbe", R"("\ufffe")", true},
      {"format char above U+FFFF", "\xf3\xa0\x80\x81", R"("\U000e0001")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.input), c.quoted);
    EXPECT_EQ(NeedsQuoting(c.input), c.needs_quoting);
    EXPECT_EQ(TextValue(c.input), c.needs_quoting ? c.quoted : c.input);
  }
}

TEST(Quote, ListTextSeparatesElementsBySpacesInBrackets) {
  EXPECT_EQ(ListText({}), "[]");
  EXPECT_EQ(ListText({"a"}), "[a]");
  EXPECT_EQ(ListText({"hdiutil", "attach", "/tmp/u 1.dmg"}), "[hdiutil attach /tmp/u 1.dmg]");
}

}  // namespace
}  // namespace text
