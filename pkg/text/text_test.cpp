#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "text/ascii.h"
#include "text/duration.h"
#include "text/utf8.h"

namespace text {
namespace {

TEST(Ascii, CaseAndBlanksFollowAsciiOnly) {
  EXPECT_EQ(AsciiLower("Content-Encoding: GZIP ÄÖ"), "content-encoding: gzip ÄÖ");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("GZip", "gzip"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("gzip", "gzip "));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Ä", "ä"));
  // '[' and '{' differ by the case bit but are not letters.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));
  EXPECT_EQ(TrimBlanks(" \t a b \t "), "a b");
  EXPECT_EQ(TrimBlanks("\r\nx\r\n"), "\r\nx\r\n");
  EXPECT_EQ(TrimBlanks(" \t"), "");
}

TEST(Duration, WholeSecondsInSecondsElseMilliseconds) {
  using std::chrono::milliseconds;
  const std::pair<milliseconds, std::string> cases[] = {
      {milliseconds(30'000), "30s"},   {milliseconds(250), "250ms"},
      {milliseconds(1'500), "1500ms"}, {milliseconds(0), "0s"},
      {milliseconds(120'000), "120s"}, {milliseconds(1), "1ms"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(DurationText(d), want) << d.count();
}

TEST(Utf8, TrailingWhiteSpaceIsUnicodeWhiteSpace) {
  // Each line: the text, then what is left of it.
  const std::pair<std::string, std::string> cases[] = {
      // ASCII white space
      {"/Volumes/App \t\r\n\v\f", "/Volumes/App"},
      // next line and no-break space
      {"/Volumes/App\u0085\u00a0", "/Volumes/App"},
      // ideographic space, line and paragraph separators
      {"/Volumes/App\u3000\u2028\u2029", "/Volumes/App"},
      // a zero width space is no separator
      {"/Volumes/App\u200b", "/Volumes/App\u200b"},
      // inner spaces stay
      {"/Volumes/My App 2 ", "/Volumes/My App 2"},
      // an invalid byte is kept, a space after it goes
      {"/Volumes/App\xff ", "/Volumes/App\xff"},
      // a cut-off sequence is kept
      {"/Volumes/App\xe3\x80", "/Volumes/App\xe3\x80"},
      {" \u00a0", ""},
  };
  for (const auto& [in, left] : cases) EXPECT_EQ(TrimTrailingSpace(in), left) << in;
  EXPECT_FALSE(IsSpace(U'x'));
  EXPECT_FALSE(IsSpace(0x1C));  // a control below Latin-1 that is no white space
}

TEST(Utf8, CountsAndLowerCasesCharacters) {
  EXPECT_EQ(CountCodePoints("aé€😀"), 4u);
  EXPECT_EQ(CountCodePoints("a\xff\xfe"), 3u);
  EXPECT_EQ(LowerCase("ÄBC\xff"), "äbc\xff");
}

}  // namespace
}  // namespace text
