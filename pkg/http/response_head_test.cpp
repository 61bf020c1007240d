#include "response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

using Line = ResponseHead::Line;

// Heads fed line by line as the header callback receives them, each line
// with its line end; macOS 11's libcurl also hands over a line that begins
// with "HTTP/" inside a head.
TEST(ResponseHead, StatusLineOnlyFirstInAHead) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<Line> want;  // for each line fed; feeding stops at kMalformed
    std::string status_line, location, content_encoding, malformed_line;
  } cases[] = {
      {"plain head",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "\r\n"},
       {Line::kMore, Line::kMore, Line::kEnd},
       "HTTP/1.1 200 OK\r\n",
       "",
       "",
       ""},
      {"status line inside the head",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "HTTP/1.1 404 Not Found\r\n", "\r\n"},
       {Line::kMore, Line::kMore, Line::kMalformed},
       "HTTP/1.1 200 OK\r\n",
       "",
       "",
       "HTTP/1.1 404 Not Found"},
      {"redirect inside a 200",
       {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 302 Found\r\n", "Location: /elsewhere\r\n", "\r\n"},
       {Line::kMore, Line::kMalformed},
       "HTTP/1.1 200 OK\r\n",
       "",
       "",
       "HTTP/1.1 302 Found"},
      {"status line after the fields it would clear",
       {"HTTP/1.1 302 Found\r\n", "Location: /a\r\n", "HTTP/1.1 200 OK\n"},
       {Line::kMore, Line::kMore, Line::kMalformed},
       "HTTP/1.1 302 Found\r\n",
       "/a",
       "",
       "HTTP/1.1 200 OK"},
      {"interim head, then the final one",
       {"HTTP/1.1 100 Continue\r\n", "Location: /interim\r\n", "\r\n", "HTTP/1.1 302 Found\r\n",
        "Location: /final\r\n", "\r\n"},
       {Line::kMore, Line::kMore, Line::kEnd, Line::kMore, Line::kMore, Line::kEnd},
       "HTTP/1.1 302 Found\r\n",
       "/final",
       "",
       ""},
      {"first of each field, blanks removed",
       {"HTTP/2 200 \r\n", "location: \t/a \r\n", "Location: /b\r\n", "Content-Encoding: gzip \r\n",
        "content-encoding: br\r\n", "\r\n"},
       {Line::kMore, Line::kMore, Line::kMore, Line::kMore, Line::kMore, Line::kEnd},
       "HTTP/2 200 \r\n",
       "/a",
       "gzip",
       ""},
      // A line of blanks is a folded line, not the end of the head: what
      // follows is still the head's, and a status line there is malformed.
      {"status line after a line of a space",
       {"HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", " \r\n", "HTTP/1.1 302 Found: x\r\n",
        "Location: /evil.dmg\r\n", "\r\n"},
       {Line::kMore, Line::kMore, Line::kMore, Line::kMalformed},
       "HTTP/1.1 103 Early Hints\r\n",
       "",
       "",
       "HTTP/1.1 302 Found: x"},
      {"status line after a line of a tab",
       {"HTTP/1.1 100 Continue\r\n", "\t\r\n", "HTTP/1.1 302 Found\r\n"},
       {Line::kMore, Line::kMore, Line::kMalformed},
       "HTTP/1.1 100 Continue\r\n",
       "",
       "",
       "HTTP/1.1 302 Found"},
      {"fields after lines of blanks, then the empty line",
       {"HTTP/1.1 302 Found\r\n", "X-A: a\r\n", " \t \r\n", "\t\n", "Location: /a\r\n", "\n"},
       {Line::kMore, Line::kMore, Line::kMore, Line::kMore, Line::kMore, Line::kEnd},
       "HTTP/1.1 302 Found\r\n",
       "/a",
       "",
       ""},
      // Older libcurls hand it over, newer ones refuse it; either way it
      // names no field.
      {"line without a colon",
       {"HTTP/1.1 200 OK\r\n", "not a field\r\n", "\r\n"},
       {Line::kMore, Line::kMore, Line::kEnd},
       "HTTP/1.1 200 OK\r\n",
       "",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHead head;
    std::vector<Line> got;
    for (const std::string& line : c.lines) {
      got.push_back(head.Feed(line));
      if (got.back() == Line::kMalformed) break;
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(head.status_line(), c.status_line);
    EXPECT_EQ(head.location(), c.location);
    EXPECT_EQ(head.content_encoding(), c.content_encoding);
    EXPECT_EQ(head.malformed_line(), c.malformed_line);
  }
}

}  // namespace
}  // namespace http
