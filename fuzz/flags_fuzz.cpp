// The command-line parser against a model written here from the rules: the
// first flag-like argument that is not a valid setting decides the outcome
// (help, or one error line), otherwise every flag holds the last value given.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "flags.h"
#include "int_literal.h"
#include "text/quote.h"

namespace {

using fuzz::Shown;
using updater::FlagParse;
using updater::ParseOutcome;

FlagParse Model(const std::vector<std::string>& args) {
  auto rejected = [](std::string line) { return FlagParse{ParseOutcome::kRejected, {}, line}; };
  FlagParse model;
  for (std::size_t i = 0; i < args.size();) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") break;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return rejected("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const bool known =
        name == "download-url" || name == "checksum" || name == "app-path" || name == "pid";
    if (!known && (name == "h" || name == "help")) return {ParseOutcome::kHelp, {}, {}};
    if (!known) return rejected("flag provided but not defined: -" + std::string(name));
    ++i;
    if (!value) {
      if (i == args.size()) return rejected("flag needs an argument: -" + std::string(name));
      value = args[i++];
    }
    if (name == "pid") {
      const errors::Result<std::int64_t> pid = updater::ParseIntLiteral(*value);
      if (!pid.ok()) {
        return rejected("invalid value " + text::Quote(*value) +
                        " for flag -pid: " + pid.error().message());
      }
      model.settings.pid = pid.value();
    } else {
      std::string& field = name == "download-url" ? model.settings.download_url
                           : name == "checksum"   ? model.settings.checksum
                                                  : model.settings.app_path;
      field = *value;
    }
  }
  return model;
}

// Integer literals: a parsed value reads back from its decimal text, and a
// plain decimal literal agrees with the standard library's conversion.
void CheckIntLiteral(std::string_view text) {
  const errors::Result<std::int64_t> parsed = updater::ParseIntLiteral(text);
  const std::string shown = "literal " + Shown(text);
  if (parsed.ok()) {
    const errors::Result<std::int64_t> again =
        updater::ParseIntLiteral(std::to_string(parsed.value()));
    FUZZ_CHECK(again.ok() && again.value() == parsed.value(),
               "a parsed value reads back from its decimal text", shown);
  } else {
    const std::string& why = parsed.error().message();
    FUZZ_CHECK(why == "parse error" || why == "value out of range",
               "a literal fails with parse error or value out of range", shown + " gave " + why);
  }
  const bool plus = text.starts_with('+');
  const std::string_view digits = plus ? text.substr(1) : text;  // from_chars takes no "+"
  const std::string_view unsigned_digits =
      !plus && digits.starts_with('-') ? digits.substr(1) : digits;
  const bool plain_decimal =
      !unsigned_digits.empty() &&
      unsigned_digits.find_first_not_of("0123456789") == std::string_view::npos &&
      (unsigned_digits == "0" || unsigned_digits[0] != '0');
  if (!plain_decimal) return;
  std::int64_t expected = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  if (ec == std::errc::result_out_of_range) {
    FUZZ_CHECK(!parsed.ok() && parsed.error().message() == "value out of range",
               "a decimal literal outside 64 bits is out of range", shown);
  } else {
    FUZZ_CHECK(ec == std::errc() && end == digits.data() + digits.size() && parsed.ok() &&
                   parsed.value() == expected,
               "a decimal literal has its decimal value", shown);
  }
}

std::string ShownArgs(const std::vector<std::string>& args) {
  std::string out = "arguments";
  for (const std::string& a : args) out += " " + Shown(a);
  return out;
}

std::string ShownParse(const FlagParse& p) {
  static constexpr const char* kOutcomes[] = {"parsed", "help", "rejected"};
  return std::string(kOutcomes[static_cast<int>(p.outcome)]) + " error " + Shown(p.error) +
         " url " + Shown(p.settings.download_url) + " checksum " + Shown(p.settings.checksum) +
         " app " + Shown(p.settings.app_path) + " pid " + std::to_string(p.settings.pid);
}

bool SameSettings(const updater::Settings& a, const updater::Settings& b) {
  return a.download_url == b.download_url && a.checksum == b.checksum && a.app_path == b.app_path &&
         a.pid == b.pid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes, which no argument can hold.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t start = 0; args.size() < 12;) {
    const std::size_t end = input.find('\0', start);
    args.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (size == 0) args.clear();

  const FlagParse parsed = updater::ParseFlags(args);
  const FlagParse model = Model(args);
  const std::string shown =
      ShownArgs(args) + "\nparsed " + ShownParse(parsed) + "\nmodel  " + ShownParse(model);

  FUZZ_CHECK(parsed.outcome != ParseOutcome::kHelp || parsed.error.empty(),
             "a help request carries no error line", shown);
  FUZZ_CHECK(parsed.outcome != ParseOutcome::kParsed || parsed.error.empty(),
             "a parsed command line carries no error line", shown);
  FUZZ_CHECK(parsed.outcome != ParseOutcome::kRejected || !parsed.error.empty(),
             "a rejected command line has its error line", shown);
  FUZZ_CHECK(parsed.outcome == ParseOutcome::kParsed || SameSettings(parsed.settings, {}),
             "help and rejection set nothing", shown);
  FUZZ_CHECK(parsed.outcome == model.outcome && parsed.error == model.error &&
                 SameSettings(parsed.settings, model.settings),
             "the first flag-like argument that is not a valid setting decides the outcome", shown);

  const std::string listing = updater::UsageListing("prog");
  const std::string output = updater::ParserOutput(parsed, "prog");
  FUZZ_CHECK(parsed.outcome == ParseOutcome::kRejected ? output == parsed.error + "\n" + listing
                                                       : output == listing,
             "the parser's output is its error line, then the usage listing", shown);

  for (const std::string& arg : args) {
    CheckIntLiteral(arg);
    if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
      CheckIntLiteral(std::string_view(arg).substr(eq + 1));
    }
  }
  return 0;
}
