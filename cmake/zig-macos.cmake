# Cross-compiles for macOS on Linux with the Zig toolchain, which brings
# clang, libc++, the macOS headers and libSystem's stubs. build_macos.cmake
# runs one build per architecture with it and joins them.
#
#   UPDATER_ZIG         the zig executable
#   UPDATER_MACOS_ARCH  one of UPDATER_MACOS_ARCHITECTURES (apple.cmake)
#   UPDATER_CURL_HEADERS  a folder holding curl/curl.h
#
# libcurl, zlib and the Security and Core Foundation frameworks come from
# stubs (cmake/macos/*.tbd) that name the system's own libraries, so the
# binary loads /usr/lib/libcurl.4.dylib, /usr/lib/libz.1.dylib and the two
# frameworks under /System/Library/Frameworks on the Mac, and links only
# against the functions the stubs list.
include(${CMAKE_CURRENT_LIST_DIR}/apple.cmake)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATER_ZIG UPDATER_MACOS_ARCH UPDATER_CURL_HEADERS)

foreach(var UPDATER_ZIG UPDATER_MACOS_ARCH UPDATER_CURL_HEADERS)
  if(NOT ${var})
    message(FATAL_ERROR "zig-macos.cmake needs ${var}")
  endif()
endforeach()
if(NOT UPDATER_MACOS_ARCH IN_LIST UPDATER_MACOS_ARCHITECTURES)
  message(FATAL_ERROR "UPDATER_MACOS_ARCH is ${UPDATER_MACOS_ARCH}, not one of "
                      "${UPDATER_MACOS_ARCHITECTURES}")
endif()

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION ${UPDATER_MACOS_DEPLOYMENT_TARGET})
set(CMAKE_SYSTEM_PROCESSOR ${UPDATER_MACOS_ARCH})
set(CMAKE_OSX_ARCHITECTURES ${UPDATER_MACOS_ARCH})
set(CMAKE_OSX_DEPLOYMENT_TARGET ${UPDATER_MACOS_DEPLOYMENT_TARGET})
# Zig's clang finds its own macOS headers and stubs; there is no SDK folder.
set(CMAKE_OSX_SYSROOT "")

# Zig calls arm64 aarch64.
string(REPLACE arm64 aarch64 zig_arch ${UPDATER_MACOS_ARCH})
set(zig_target ${zig_arch}-macos.${UPDATER_MACOS_DEPLOYMENT_TARGET})
set(CMAKE_C_COMPILER ${UPDATER_ZIG} cc -target ${zig_target})
set(CMAKE_CXX_COMPILER ${UPDATER_ZIG} c++ -target ${zig_target})

# The system headers the program needs that Zig's macOS headers lack:
# <sys/xattr.h>, and the frameworks' umbrella headers, each cut down to what
# the program uses.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}/macos/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}/macos/include)

# The libraries from the stubs, and the headers that FindCURL and FindZLIB
# look for gathered in one folder: curl's from UPDATER_CURL_HEADERS, zlib's
# from Zig's macOS headers (which the compiler finds on its own anyway).
get_filename_component(zig_dir ${UPDATER_ZIG} DIRECTORY)
set(macos_include ${CMAKE_BINARY_DIR}/macos-include)
file(MAKE_DIRECTORY ${macos_include})
file(CREATE_LINK ${UPDATER_CURL_HEADERS}/curl ${macos_include}/curl SYMBOLIC)
foreach(header zlib.h zconf.h)
  file(CREATE_LINK ${zig_dir}/lib/libc/include/any-macos-any/${header} ${macos_include}/${header}
       SYMBOLIC)
endforeach()
set(CURL_INCLUDE_DIR ${macos_include} CACHE PATH "curl headers for the macOS build")
set(CURL_LIBRARY ${CMAKE_CURRENT_LIST_DIR}/macos/libcurl.tbd CACHE FILEPATH "macOS libcurl stub")
set(ZLIB_INCLUDE_DIR ${macos_include} CACHE PATH "zlib headers for the macOS build")
set(ZLIB_LIBRARY ${CMAKE_CURRENT_LIST_DIR}/macos/libz.tbd CACHE FILEPATH "macOS zlib stub")
# Zig has no frameworks: pkg/codesign links these stubs in their place.
set(UPDATER_SECURITY_FRAMEWORK ${CMAKE_CURRENT_LIST_DIR}/macos/Security.tbd
    CACHE STRING "macOS Security framework stub")
set(UPDATER_COREFOUNDATION_FRAMEWORK ${CMAKE_CURRENT_LIST_DIR}/macos/CoreFoundation.tbd
    CACHE STRING "macOS CoreFoundation framework stub")
# Nothing else of the Linux host may be found for the Mac.
set(CMAKE_FIND_ROOT_PATH ${macos_include})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)

# CMake's probe of the compiler's ABI passes -Wl,-v, which Zig's linker
# refuses; what the probe would find is known for both architectures.
set(CMAKE_C_ABI_COMPILED TRUE)
set(CMAKE_CXX_ABI_COMPILED TRUE)
set(CMAKE_SIZEOF_VOID_P 8)
