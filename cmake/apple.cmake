# The macOS releases and processors that the shipped program serves, in one
# place for the native build (CMAKE_OSX_*) and the cross build
# (zig-macos.cmake, build_macos.cmake).
#
# macOS 11 is the first release that runs on arm64, so it is the oldest one a
# universal binary has to serve; its system libcurl is 7.64.1, which the
# program's HTTP client supports.
set(UPDATER_MACOS_DEPLOYMENT_TARGET 11.0)
set(UPDATER_MACOS_ARCHITECTURES x86_64 arm64)
