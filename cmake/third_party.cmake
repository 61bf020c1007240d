# Third-party code compiled into the program, so that the shipped binary needs
# no library beyond the system's: fmt (header-only) and utf8proc.
#
# Each is a pinned release, downloaded and checked against its SHA-256. Where
# it cannot be downloaded, the build takes instead
#   UPDATER_<NAME>_ARCHIVE     a local copy of that release's archive (the
#                              same hash is checked), or
#   UPDATER_<NAME>_SOURCE_DIR  a folder holding that release's source (its
#                              version is checked against the pinned one).
include(${CMAKE_CURRENT_LIST_DIR}/pinned_source.cmake)

function(updater_fmt_version dir out)
  file(STRINGS ${dir}/include/fmt/core.h line REGEX "^#define FMT_VERSION [0-9]+$")
  string(REGEX REPLACE "^#define FMT_VERSION ([0-9]+)$" "\\1" number "${line}")
  set(found "")
  if(number)
    math(EXPR major "${number} / 10000")
    math(EXPR minor "${number} / 100 % 100")
    math(EXPR patch "${number} % 100")
    set(found ${major}.${minor}.${patch})
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(updater_utf8proc_version dir out)
  set(parts)
  foreach(part MAJOR MINOR PATCH)
    file(STRINGS ${dir}/utf8proc.h line REGEX "^#define UTF8PROC_VERSION_${part} [0-9]+$")
    string(REGEX REPLACE "^#define UTF8PROC_VERSION_${part} ([0-9]+)$" "\\1" number "${line}")
    list(APPEND parts "${number}")
  endforeach()
  list(JOIN parts . found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

updater_third_party(fmt 9.1.0
  https://github.com/fmtlib/fmt/releases/download/9.1.0/fmt-9.1.0.zip
  cceb4cb9366e18a5742128cb3524ce5f50e88b476f1e54737a47ffdf4df4c996
  updater_fmt_version)
updater_third_party(utf8proc 2.8.0
  https://github.com/JuliaStrings/utf8proc/archive/refs/tags/v2.8.0.tar.gz
  a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc
  updater_utf8proc_version)

# The name fmt's own CMake package gives its header-only form.
add_library(fmt-header-only INTERFACE)
add_library(fmt::fmt-header-only ALIAS fmt-header-only)
target_include_directories(fmt-header-only SYSTEM INTERFACE ${fmt_SOURCE_DIR}/include)
target_compile_definitions(fmt-header-only INTERFACE FMT_HEADER_ONLY=1)

add_library(utf8proc STATIC ${utf8proc_SOURCE_DIR}/utf8proc.c)
target_include_directories(utf8proc SYSTEM PUBLIC ${utf8proc_SOURCE_DIR})
target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC)
