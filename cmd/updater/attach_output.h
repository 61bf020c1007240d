// Reading the mount point out of what the disk-image tool prints on attach.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The mount point named by the first line (lines end at "\n" only) that holds
// "/Volumes/": from that marker to the end of the line, less the white space
// at its end, Unicode white space included. Nothing when no line holds it.
std::optional<std::string> MountPointFromAttachOutput(std::string_view output);

}  // namespace updater
