// The command line: the four flags, their parser and the usage listing.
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

}  // namespace updater
