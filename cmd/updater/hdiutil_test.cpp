#include "hdiutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updater {
namespace {

TEST(MountPointFromAttachOutput, CutsFromMarkerToTrimmedLineEnd) {
  struct Case {
    const char* name;
    std::string output;
    const char* want;  // nullptr: no mount point
  } cases[] = {
      {"columns of tabs and spaces, trailing spaces and a carriage return",
       "/dev/disk4          \tGUID_partition_scheme          \t\n"
       "/dev/disk4s1        \tApple_HFS                      \t/Volumes/My App   \r\n",
       "/Volumes/My App"},
      {"last line without a line feed", "/dev/disk4s1\tApple_HFS\t/Volumes/Last", "/Volumes/Last"},
      {"first of two marker lines", "a\t/Volumes/First\nb\t/Volumes/Second\n", "/Volumes/First"},
      {"two markers on one line", "x /Volumes/A and /Volumes/B \n", "/Volumes/A and /Volumes/B"},
      {"volume name ending in a no-break space", "\t/Volumes/Tool\u00a0\n", "/Volumes/Tool"},
      {"next-line, ideographic space, line and paragraph separators",
       "\t/Volumes/Tool\u0085\u3000\u2028\u2029\v\f\t \n", "/Volumes/Tool"},
      {"inner no-break space kept", "\t/Volumes/A\u00a0B\n", "/Volumes/A\u00a0B"},
      {"carriage return inside a line kept", "\t/Volumes/A\rB\r\n", "/Volumes/A\rB"},
      {"zero-width space is not white space", "\t/Volumes/A\u200b\n", "/Volumes/A\u200b"},
      {"invalid byte ends the trim", "\t/Volumes/A\xff \n", "/Volumes/A\xff"},
      {"space after a cut-off sequence", "\t/Volumes/A\xe2\x80\u00a0\n", "/Volumes/A\xe2\x80"},
      {"bare marker", "/Volumes/\n", "/Volumes/"},
      {"no marker", "/dev/disk4\tGUID_partition_scheme\t\n/dev/disk4s1\tApple_HFS\t\n", nullptr},
      {"marker differs in case", "\t/volumes/App\n", nullptr},
      {"marker without its slash", "\t/Volumes\n", nullptr},
      {"empty output", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = MountPointFromAttachOutput(c.output);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

// What the program hands hdiutil and what it makes of a failure; the runs
// themselves are disk_image_test's.
TEST(Hdiutil, RunsAttachAndDetachAsTheProgramDoes) {
  const DiskImageTool tool = Hdiutil();
  EXPECT_EQ(tool.name, "hdiutil");
  EXPECT_EQ(tool.attach_args("/tmp/update-1.dmg"),
            (std::vector<std::string>{"attach", "/tmp/update-1.dmg", "-nobrowse", "-readonly"}));
  EXPECT_EQ(tool.detach_args("/Volumes/My App"),
            (std::vector<std::string>{"detach", "/Volumes/My App", "-force"}));
  EXPECT_EQ(tool.mount_point("x\t/Volumes/My App \n"), "/Volumes/My App");
  EXPECT_EQ(tool.limits.attach, std::chrono::minutes(10));
  EXPECT_EQ(tool.limits.detach, std::chrono::seconds(60));
}

TEST(Hdiutil, FailureWorthRetryingIsOneThatSaysResourceBusy) {
  const DiskImageTool tool = Hdiutil();
  const errors::Error exit_status("exit status 16");
  struct Case {
    const char* output;
    bool want;
  } cases[] = {
      {"hdiutil: detach failed - Resource busy\n", true},
      {"hdiutil: couldn't unmount \"disk4\" - Resource busy\n", true},
      {"hdiutil: attach failed - image not recognized\n", false},
      {"hdiutil: detach failed - resource busy\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(tool.worth_retry(c.output, exit_status), c.want);
  }
}

}  // namespace
}  // namespace updater
