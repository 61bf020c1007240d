#include "hdiutil.h"

#include <vector>

#include "text/utf8.h"

namespace updater {
namespace {

constexpr std::string_view kMarker = "/Volumes/";

}  // namespace

// The attach's limit is generous: it may check the whole image first, which
// takes as long as the disk needs, and a run cut short could leave a volume
// attached that nothing knows about.
DiskImageTool Hdiutil() {
  return {
      .name = "hdiutil",
      .attach_args =
          [](const std::string& image) {
            return std::vector<std::string>{"attach", image, "-nobrowse", "-readonly"};
          },
      .detach_args =
          [](const std::string& mount_point) {
            return std::vector<std::string>{"detach", mount_point, "-force"};
          },
      .mount_point = MountPointFromAttachOutput,
      .limits = {std::chrono::minutes(10), std::chrono::seconds(60)},
      // Something still holds the volume or the device (a scan of the new
      // volume, a file open for a moment); it lets go soon.
      .worth_retry =
          [](std::string_view output, const errors::Error&) {
            return output.find("Resource busy") != output.npos;
          },
      .busy_pauses = {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
                      std::chrono::seconds(8)},
  };
}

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
