// Reading the mount point out of attach output: whatever the tool prints, a
// mount point found is the text from the first "/Volumes/" of the output, cut
// only at the end of its line and before white space at its end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "hdiutil.h"
#include "unicode_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::Shown;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> mount = updater::MountPointFromAttachOutput(output);

  const std::size_t marker = output.find("/Volumes/");
  FUZZ_CHECK(mount.has_value() == (marker != std::string_view::npos),
             "a mount point is found exactly when the output holds the marker",
             "output " + Shown(output));
  if (!mount) return 0;
  const std::string shown = "output " + Shown(output) + "\nmount point " + Shown(*mount);

  // The first marker of the output lies on the first line that holds one.
  const std::string_view from_marker = output.substr(marker);
  FUZZ_CHECK(mount->starts_with("/Volumes/"), "a mount point starts with /Volumes/", shown);
  FUZZ_CHECK(mount->find('\n') == std::string::npos, "a mount point holds no line feed", shown);
  FUZZ_CHECK(from_marker.starts_with(*mount),
             "a mount point is the output from its first marker on", shown);

  // What was cut off up to the end of the line is white space only, and the
  // mount point itself does not end in white space.
  std::size_t line_end = from_marker.find('\n');
  if (line_end == std::string_view::npos) line_end = from_marker.size();
  const std::string_view cut = from_marker.substr(mount->size(), line_end - mount->size());
  for (std::size_t i = 0; i < cut.size();) {
    char32_t cp = 0;
    const std::size_t n = fuzz::DecodeUtf8(cut, i, cp);
    FUZZ_CHECK(n > 0 && fuzz::IsWhiteSpace(cp), "only trailing white space is cut off", shown);
    i += n;
  }
  char32_t last = 0;
  bool last_valid = false;
  for (std::size_t i = 0; i < mount->size();) {
    const std::size_t n = fuzz::DecodeUtf8(*mount, i, last);
    last_valid = n > 0;
    i += n > 0 ? n : 1;
  }
  FUZZ_CHECK(!last_valid || !fuzz::IsWhiteSpace(last), "a mount point does not end in white space",
             shown);
  return 0;
}
