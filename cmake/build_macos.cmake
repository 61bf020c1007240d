# Builds the universal macOS binary on Linux and checks it:
#
#   cmake -DUPDATER_ZIG=... -DOUT=build/macos [-DUPDATER_CURL_HEADERS=...] \
#         [-DUPDATER_FMT_SOURCE_DIR=... and the other third-party options] \
#         -P cmake/build_macos.cmake
#
# The curl headers are the build machine's own (libcurl's headers are the
# same on every system) unless UPDATER_CURL_HEADERS names a folder with
# curl/curl.h.
#
# One release build of the program per architecture with zig-macos.cmake
# (warnings as errors), joined with llvm-lipo into OUT/updater, which
# tools/macho/check_binary.py then inspects: both architectures, the oldest
# macOS of apple.cmake, no library that a Mac lacks, and the project's version
# in the embedded Info.plist.
cmake_minimum_required(VERSION 3.25)
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
include(${CMAKE_CURRENT_LIST_DIR}/apple.cmake)

foreach(var UPDATER_ZIG OUT)
  if(NOT ${var})
    message(FATAL_ERROR "build_macos.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(out ${OUT} ABSOLUTE)
if(NOT UPDATER_CURL_HEADERS)
  file(GLOB curl_h /usr/include/curl/curl.h /usr/include/*/curl/curl.h)
  if(NOT curl_h)
    message(FATAL_ERROR "curl/curl.h not found under /usr/include (libcurl's -dev package)")
  endif()
  list(GET curl_h 0 curl_h)
  get_filename_component(curl_dir ${curl_h} DIRECTORY)
  get_filename_component(UPDATER_CURL_HEADERS ${curl_dir} DIRECTORY)
endif()

# What the macOS binary may load: the system's own libraries and frameworks
# only (the two frameworks for the code-signing check).
set(allowed_dylibs
  /usr/lib/libSystem.B.dylib
  /usr/lib/libcurl.4.dylib
  /usr/lib/libz.1.dylib
  /System/Library/Frameworks/Security.framework/Versions/A/Security
  /System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation
  # Where a toolchain links the C++ library dynamically (Zig links it in).
  /usr/lib/libc++.1.dylib)

set(forwarded)
foreach(var UPDATER_FMT_SOURCE_DIR UPDATER_FMT_ARCHIVE
            UPDATER_UTF8PROC_SOURCE_DIR UPDATER_UTF8PROC_ARCHIVE)
  if(DEFINED ${var})
    list(APPEND forwarded -D${var}=${${var}})
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ECHO STDOUT RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status})")
  endif()
endfunction()

set(thin)
foreach(arch ${UPDATER_MACOS_ARCHITECTURES})
  run(${CMAKE_COMMAND} -S ${root} -B ${out}/${arch}
      -DCMAKE_TOOLCHAIN_FILE=${root}/cmake/zig-macos.cmake
      -DUPDATER_ZIG=${UPDATER_ZIG} -DUPDATER_MACOS_ARCH=${arch}
      -DUPDATER_CURL_HEADERS=${UPDATER_CURL_HEADERS}
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DUPDATER_WERROR=ON
      # Shipped without symbols, as an app's archive build would.
      -DCMAKE_EXE_LINKER_FLAGS=-s
      ${forwarded})
  run(${CMAKE_COMMAND} --build ${out}/${arch} --target updater -j 2)
  list(APPEND thin ${out}/${arch}/cmd/updater/updater)
endforeach()

find_program(LIPO NAMES llvm-lipo llvm-lipo-16 llvm-lipo-15 llvm-lipo-14 REQUIRED)
run(${LIPO} -create ${thin} -output ${out}/updater)

# The version as project() set it, read back from one architecture's build.
list(GET UPDATER_MACOS_ARCHITECTURES 0 first_arch)
file(STRINGS ${out}/${first_arch}/CMakeCache.txt version REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE "^[^=]*=" "" version "${version}")

find_program(PYTHON NAMES python3 REQUIRED)
set(check ${PYTHON} ${root}/tools/macho/check_binary.py ${out}/updater
    --min-os ${UPDATER_MACOS_DEPLOYMENT_TARGET} --version ${version})
foreach(arch ${UPDATER_MACOS_ARCHITECTURES})
  list(APPEND check --arch ${arch})
endforeach()
foreach(dylib ${allowed_dylibs})
  list(APPEND check --allow-dylib ${dylib})
endforeach()
run(${check})
