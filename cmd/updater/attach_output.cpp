#include "attach_output.h"

#include "text/utf8.h"

namespace updater {
namespace {

constexpr std::string_view kMarker = "/Volumes/";

}  // namespace

std::optional<std::string> MountPointFromAttachOutput(std::string_view output) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = output.find('\n', start);
    std::string_view line =
        output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (std::size_t at = line.find(kMarker); at != std::string_view::npos) {
      return std::string(text::TrimTrailingSpace(line.substr(at)));
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace updater
