#include "update_sequence.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(MaskArguments, HidesPasswordsInFlagValuesAndBareArguments) {
  const std::vector<std::string> args = {
      "/Applications/App.app/Contents/MacOS/updater",
      "--download-url=https://user:secret@example.com/a.dmg",
      "-download-url",
      "http://u:p=w@example.com/b.dmg?x=1",
      "--checksum=abc=def",
      "--app-path=/Applications/My App.app",
      "--",
      "https://a:b@h/",
  };
  const std::vector<std::string> want = {
      "/Applications/App.app/Contents/MacOS/updater",
      "--download-url=https://user:***@example.com/a.dmg",
      "-download-url",
      "http://u:***@example.com/b.dmg?x=1",
      "--checksum=abc=def",
      "--app-path=/Applications/My App.app",
      "--",
      "https://a:***@h/",
  };
  EXPECT_EQ(MaskArguments(args), want);
}

}  // namespace
}  // namespace updater
