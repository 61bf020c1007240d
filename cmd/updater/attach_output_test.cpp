#include "attach_output.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace updater
