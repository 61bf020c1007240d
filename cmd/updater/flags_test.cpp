#include "flags.h"

#include <gtest/gtest.h>

#include <vector>

namespace updater {
namespace {

TEST(ParseFlags, OutcomesAndSettings) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ParseOutcome outcome;
    std::string error;
    Settings want;  // checked only for kParsed
  };
  const Case cases[] = {
      {"nothing", {}, ParseOutcome::kParsed, "", {}},
      {"all four with equals",
       {"--download-url=https://h/a.dmg", "--checksum=abc", "--app-path=/A.app", "--pid=42"},
       ParseOutcome::kParsed,
       "",
       {"https://h/a.dmg", "abc", "/A.app", 42}},
      {"one hyphen and separate values",
       {"-download-url", "u", "-checksum", "c", "-app-path", "p", "-pid", "0x1F"},
       ParseOutcome::kParsed,
       "",
       {"u", "c", "p", 31}},
      {"empty value after equals",
       {"--checksum=", "--pid=7"},
       ParseOutcome::kParsed,
       "",
       {"", "", "", 7}},
      {"value holding equals",
       {"--download-url=http://h/?a=b"},
       ParseOutcome::kParsed,
       "",
       {"http://h/?a=b", "", "", 0}},
      {"last value wins",
       {"--pid=1", "-pid", "2", "--app-path=a", "--app-path=b"},
       ParseOutcome::kParsed,
       "",
       {"", "", "b", 2}},
      {"separate value beginning with a hyphen",
       {"--checksum", "--pid", "--app-path", "-x"},
       ParseOutcome::kParsed,
       "",
       {"", "--pid", "-x", 0}},
      {"stops at a non-flag",
       {"--pid=1", "stray", "--pid=2", "--nonsense"},
       ParseOutcome::kParsed,
       "",
       {"", "", "", 1}},
      {"stops at a single hyphen", {"-", "--pid=2"}, ParseOutcome::kParsed, "", {}},
      {"stops after two hyphens",
       {"--pid=3", "--", "--pid=2", "-h"},
       ParseOutcome::kParsed,
       "",
       {"", "", "", 3}},
      {"empty argument stops", {"", "--pid=2"}, ParseOutcome::kParsed, "", {}},
      {"help", {"-h"}, ParseOutcome::kHelp, "", {}},
      {"help with two hyphens", {"--help"}, ParseOutcome::kHelp, "", {}},
      {"help with a value", {"-help=x"}, ParseOutcome::kHelp, "", {}},
      {"h with a value", {"--h=1"}, ParseOutcome::kHelp, "", {}},
      {"help after a flag", {"--pid=1", "-h", "--nonsense"}, ParseOutcome::kHelp, "", {}},
      {"help after a rejected value",
       {"--pid=x", "-h"},
       ParseOutcome::kRejected,
       "invalid value \"x\" for flag -pid: parse error",
       {}},
      {"names are case-sensitive",
       {"-H"},
       ParseOutcome::kRejected,
       "flag provided but not defined: -H",
       {}},
      {"three hyphens", {"---pid=1"}, ParseOutcome::kRejected, "bad flag syntax: ---pid=1", {}},
      {"equals without a name", {"-=x"}, ParseOutcome::kRejected, "bad flag syntax: -=x", {}},
      {"two hyphens and equals", {"--="}, ParseOutcome::kRejected, "bad flag syntax: --=", {}},
      {"undefined with a value",
       {"--verbose=yes"},
       ParseOutcome::kRejected,
       "flag provided but not defined: -verbose",
       {}},
      {"undefined after a valid flag",
       {"--pid=1", "-x"},
       ParseOutcome::kRejected,
       "flag provided but not defined: -x",
       {}},
      {"last argument without a value",
       {"--checksum=c", "--pid"},
       ParseOutcome::kRejected,
       "flag needs an argument: -pid",
       {}},
      {"pid made of letters",
       {"--pid", "abc"},
       ParseOutcome::kRejected,
       "invalid value \"abc\" for flag -pid: parse error",
       {}},
      {"pid empty",
       {"--pid="},
       ParseOutcome::kRejected,
       "invalid value \"\" for flag -pid: parse error",
       {}},
      {"pid octal digit out of base",
       {"-pid=08"},
       ParseOutcome::kRejected,
       "invalid value \"08\" for flag -pid: parse error",
       {}},
      {"pid value quoted with escapes",
       {"-pid", "a\"b\\c"},
       ParseOutcome::kRejected,
       "invalid value \"a\\\"b\\\\c\" for flag -pid: parse error",
       {}},
      {"pid out of range",
       {"--pid=9223372036854775808"},
       ParseOutcome::kRejected,
       "invalid value \"9223372036854775808\" for flag -pid: value out of range",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlagParse got = ParseFlags(c.args);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.error, c.error);
    if (c.outcome == ParseOutcome::kParsed) {
      EXPECT_EQ(got.settings.download_url, c.want.download_url);
      EXPECT_EQ(got.settings.checksum, c.want.checksum);
      EXPECT_EQ(got.settings.app_path, c.want.app_path);
      EXPECT_EQ(got.settings.pid, c.want.pid);
    }
  }
}

TEST(UsageListing, SortedByNameWithTabs) {
  EXPECT_EQ(UsageListing("/Applications/App.app/Contents/MacOS/updater"),
            "Usage of /Applications/App.app/Contents/MacOS/updater:\n"
            "  -app-path string\n"
            "    \tPath to the .app bundle to replace\n"
            "  -checksum string\n"
            "    \tExpected SHA256 checksum of the DMG\n"
            "  -download-url string\n"
            "    \tURL to download the DMG from\n"
            "  -pid int\n"
            "    \tPID of the process to wait for\n");
}

TEST(ParserOutput, ErrorLineBeforeTheListing) {
  FlagParse rejected{ParseOutcome::kRejected, {}, "flag needs an argument: -pid"};
  EXPECT_EQ(ParserOutput(rejected, "u"), "flag needs an argument: -pid\n" + UsageListing("u"));
  FlagParse help{ParseOutcome::kHelp, {}, ""};
  EXPECT_EQ(ParserOutput(help, "u"), UsageListing("u"));
}

TEST(HasRequiredFlags, EveryTextAndANonZeroPid) {
  const struct {
    Settings settings;
    bool want;
  } cases[] = {
      {{"u", "c", "a", 7}, true},  {{"u", "c", "a", -1}, true}, {{}, false},
      {{"", "c", "a", 7}, false},  {{"u", "", "a", 7}, false},  {{"u", "c", "", 7}, false},
      {{"u", "c", "a", 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasRequiredFlags(c.settings), c.want)
        << c.settings.download_url << " " << c.settings.checksum << " " << c.settings.app_path
        << " " << c.settings.pid;
  }
}

TEST(UsageMessage, NamesTheProgramAndEveryFlag) {
  EXPECT_EQ(kUsageMessage,
            "Usage: updater-helper --download-url=<url> --checksum=<sha256> --app-path=<path> "
            "--pid=<pid>");
}

}  // namespace
}  // namespace updater
