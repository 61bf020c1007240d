#include "url_mask.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(MaskURLPassword, HidesOnlyThePassword) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://user:secret@example.com/a.dmg", "https://user:***@example.com/a.dmg"},
      {"http://user:p@ss:w@rd@host:8080/x?y=1", "http://user:***@host:8080/x?y=1"},
      {"https://user:@host/", "https://user:***@host/"},
      {"https://user@host/x", "https://user@host/x"},
      {"https://host/x?u=a:b@c", "https://host/x?u=a:b@c"},
      {"https://host/path@x:y", "https://host/path@x:y"},
      {"//u:pw@host/", "//u:***@host/"},
      {"https://u:pa/ss@host/x", "https://u:***@host/x"},
      {"https://u:p?w#d@host/x", "https://u:***@host/x"},
      {"https://u:pa/ss@wo@rd@host/x", "https://u:***@host/x"},
      {"https://u:pa/ss@host/a@b", "https://u:***@host/a@b"},
      {"https://host:8080/a@b", "https://host:8080/a@b"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MaskURLPassword(c.in), c.want);
  }
}

}  // namespace
}  // namespace http
