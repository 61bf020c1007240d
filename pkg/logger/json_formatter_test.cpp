#include "json_formatter.h"

#include <gtest/gtest.h>

#include "logger/testing/clock.h"
#include "logger/testing/time_zone.h"

namespace logger {
namespace {

using namespace logger::testing;

TEST(JsonFormatter, Records) {
  struct Case {
    const char* name;
    Record record;
    std::string want;
  };
  Record with_fields{
      LogLevel::kInfo, ExampleTime(), "x", std::nullopt, {{"zeta", "1"}, {"b", "2"}}};
  const Case cases[] = {
      {"no caller",
       {LogLevel::kInfo, ExampleTime(), "Starting updater helper", std::nullopt, {}},
       R"({"level":"info","msg":"Starting updater helper","time":"2024-03-05T14:07:09Z"})"
       "\n"},
      {"empty message kept",
       {LogLevel::kFatal, ExampleTime(), "", std::nullopt, {}},
       R"({"level":"fatal","msg":"","time":"2024-03-05T14:07:09Z"})"
       "\n"},
      {"caller with full path and function",
       {LogLevel::kDebug, ExampleTime(), "x", CallSite{"/src/main.cpp", 42, "int main()"}, {}},
       R"j({"file":"/src/main.cpp:42","func":"int main()","level":"debug","msg":"x","time":"2024-03-05T14:07:09Z"})j"
       "\n"},
      {"caller without function",
       {LogLevel::kWarning, ExampleTime(), "x", CallSite{"/src/main.cpp", 1, ""}, {}},
       R"({"file":"/src/main.cpp:1","level":"warning","msg":"x","time":"2024-03-05T14:07:09Z"})"
       "\n"},
      {"extra fields sorted among fixed keys", with_fields,
       R"({"b":"2","level":"info","msg":"x","time":"2024-03-05T14:07:09Z","zeta":"1"})"
       "\n"},
  };
  ScopedTz tz("UTC0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonFormatter{}.Format(c.record), c.want);
  }
}

TEST(JsonFormatter, TimeCarriesLocalOffset) {
  ScopedTz tz("NST3:30");
  Record record{LogLevel::kInfo, ExampleTime(), "x", std::nullopt, {}};
  EXPECT_EQ(JsonFormatter{}.Format(record),
            R"({"level":"info","msg":"x","time":"2024-03-05T10:37:09-03:30"})"
            "\n");
}

TEST(JsonFormatter, StringEscapes) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "abc /:", R"("abc /:")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"html characters", "<a href=x>&", R"("\u003ca href=x\u003e\u0026")"},
      {"controls", std::string("\b\f\n\r\t\x01\x1f\x00", 8), R"("\b\f\n\r\t\u0001\u001f\u0000")"},
      {"UTF-8 kept", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"invalid UTF-8 replaced", "a\xff\xc0\xaf", R"("a\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.input), c.want);
  }
}

}  // namespace
}  // namespace logger
