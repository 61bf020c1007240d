// The macOS disk-image tool, hdiutil, as the attach and detach steps run it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "disk_image_tool.h"

namespace updater {

// hdiutil: "attach IMAGE -nobrowse -readonly", "detach MOUNT_POINT -force",
// the mount point read by MountPointFromAttachOutput, 10 minutes for an
// attach and 60 s for a detach, and a failure whose output says "Resource
// busy" tried again after 1, 2, 4 and 8 s.
DiskImageTool Hdiutil();

// The mount point named by the first line (lines end at "\n" only) that holds
// "/Volumes/": from that marker to the end of the line, less the white space
// at its end, Unicode white space included. Nothing when no line holds it.
std::optional<std::string> MountPointFromAttachOutput(std::string_view output);

}  // namespace updater
