#include "flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "int_literal.h"
#include "text/quote.h"

namespace updater {

namespace {

struct FlagDefinition {
  std::string_view name;
  std::string_view type;  // as the usage listing names it
  std::string_view help;
  errors::Status (*set)(Settings& settings, std::string_view value);
};

errors::Status SetText(std::string& field, std::string_view value) {
  field = value;
  return errors::Ok();
}

const std::array<FlagDefinition, 4> kFlags = {{
    {"download-url", "string", "URL to download the DMG from",
     [](Settings& s, std::string_view v) { return SetText(s.download_url, v); }},
    {"checksum", "string", "Expected SHA256 checksum of the DMG",
     [](Settings& s, std::string_view v) { return SetText(s.checksum, v); }},
    {"app-path", "string", "Path to the .app bundle to replace",
     [](Settings& s, std::string_view v) { return SetText(s.app_path, v); }},
    {"pid", "int", "PID of the process to wait for",
     [](Settings& s, std::string_view v) -> errors::Status {
       errors::Result<std::int64_t> pid = ParseIntLiteral(v);
       if (!pid.ok()) return pid.error();
       s.pid = pid.value();
       return errors::Ok();
     }},
}};

const FlagDefinition* FindFlag(std::string_view name) {
  for (const FlagDefinition& flag : kFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

FlagParse Rejected(std::string error) {
  return {ParseOutcome::kRejected, {}, std::move(error)};
}

}  // namespace

FlagParse ParseFlags(std::span<const std::string> args) {
  FlagParse parsed;
  size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t hyphens = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        ++next;  // "--" ends the flags and is consumed
        break;
      }
      hyphens = 2;
    }
    std::string_view name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Rejected(fmt::format("bad flag syntax: {}", arg));
    }
    ++next;

    std::optional<std::string_view> value;
    if (const size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const FlagDefinition* flag = FindFlag(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") return {ParseOutcome::kHelp, {}, {}};
      return Rejected(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!value) {
      if (next == args.size()) return Rejected(fmt::format("flag needs an argument: -{}", name));
      value = args[next++];
    }
    if (errors::Status set = flag->set(parsed.settings, *value); !set.ok()) {
      return Rejected(fmt::format("invalid value {} for flag -{}: {}", text::Quote(*value), name,
                                  set.error().message()));
    }
  }
  return parsed;
}

std::string UsageListing(std::string_view program) {
  std::array<const FlagDefinition*, kFlags.size()> sorted;
  std::transform(kFlags.begin(), kFlags.end(), sorted.begin(),
                 [](const FlagDefinition& flag) { return &flag; });
  std::sort(sorted.begin(), sorted.end(),
            [](const FlagDefinition* a, const FlagDefinition* b) { return a->name < b->name; });
  std::string listing = fmt::format("Usage of {}:\n", program);
  for (const FlagDefinition* flag : sorted) {
    listing += fmt::format("  -{} {}\n    \t{}\n", flag->name, flag->type, flag->help);
  }
  return listing;
}

std::string ParserOutput(const FlagParse& parsed, std::string_view program) {
  std::string output;
  if (parsed.outcome == ParseOutcome::kRejected) output = parsed.error + "\n";
  return output + UsageListing(program);
}

bool HasRequiredFlags(const Settings& settings) {
  return !settings.download_url.empty() && !settings.checksum.empty() &&
         !settings.app_path.empty() && settings.pid != 0;
}

}  // namespace updater
