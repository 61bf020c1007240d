// The command line: the four flags, their parser and its two usage texts.
//
// The two texts answer two different faults. The usage listing is the
// parser's: it goes to standard error for a help request or a command line
// that cannot be parsed (status 0 or 2). The usage message is the run's: a
// command line that parsed but lacks a flag the run needs ends in one fatal
// record holding it (status 1).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace updater {

// What the command line sets; unset flags keep their zero values.
struct Settings {
  std::string download_url;
  std::string checksum;
  std::string app_path;
  std::int64_t pid = 0;
};

enum class ParseOutcome {
  kParsed,    // go on with `settings`
  kHelp,      // "-h" or "-help" in any form: show the usage listing, status 0
  kRejected,  // show `error`, then the usage listing, status 2
};

struct FlagParse {
  ParseOutcome outcome = ParseOutcome::kParsed;
  Settings settings;
  std::string error;  // the message line, without its newline
};

// Parses the arguments that follow the program path. A flag is "-name" or
// "--name" with its value after "=" or in the next argument, taken whole even
// when it begins with "-"; the last value given wins. Parsing stops before the
// first argument that is not a flag or is "-", and just after "--".
FlagParse ParseFlags(std::span<const std::string> args);

// The listing of every flag, sorted by name, headed "Usage of PROGRAM:".
std::string UsageListing(std::string_view program);

// What a help request or a rejected command line writes on standard error.
std::string ParserOutput(const FlagParse& parsed, std::string_view program);

// The fatal record's text for parsed settings that lack a required flag.
inline constexpr std::string_view kUsageMessage =
    "Usage: updater-helper --download-url=<url> --checksum=<sha256> --app-path=<path> "
    "--pid=<pid>";

// Whether the run has all it needs: every text flag non-empty and a pid other
// than 0 (a negative one passes).
bool HasRequiredFlags(const Settings& settings);

}  // namespace updater
