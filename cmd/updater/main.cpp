// updater: replaces an installed application bundle with a newer build.
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flags.h"
#include "logger/logger.h"
#include "sys/signals.h"
#include "update_sequence.h"

namespace {

// Runs before anything looks at the arguments, so even a run that ends in the
// flag parser has opened the log file.
void ConfigureLogging() {
  logger::SetFormatter("text");
  logger::SetLogLevel("debug");
  (void)logger::EnableLoggingToFile("/tmp/updater.log");
}

}  // namespace

int main(int argc, char* argv[]) {
  // An application that starts the updater with its standard output on a
  // pipe and then quits leaves a pipe without a reader: a console write then
  // fails and is reported instead of ending the run without a word.
  sys::IgnoreBrokenPipes();
  ConfigureLogging();
  // A process may be started with no arguments at all, not even its own path;
  // then there are no flags either, and validation shows the usage message.
  const std::vector<std::string> args(argv, argv + argc);
  const std::span<const std::string> flag_args =
      args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);

  const updater::FlagParse parsed = updater::ParseFlags(flag_args);
  if (parsed.outcome != updater::ParseOutcome::kParsed) {  // so there was a program path
    const std::string output = updater::ParserOutput(parsed, args.front());
    (void)std::fwrite(output.data(), 1, output.size(), stderr);
    return parsed.outcome == updater::ParseOutcome::kHelp ? 0 : 2;
  }
  const updater::Steps steps = updater::RealSteps(updater::StepsConfigFrom(parsed.settings));
  // The record names the line of the sequence that decided on it.
  if (const std::optional<updater::FatalRecord> fatal =
          updater::RunUpdateSequence(args, parsed.settings, steps)) {
    logger::LogFatal<const std::string&>(fatal->format, fatal->text);  // status 1
  }
  return 0;
}
