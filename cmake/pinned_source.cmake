# updater_third_party(NAME VERSION URL SHA256 VERSION_OF_SOURCE_DIR_FUNCTION)
# makes NAME's source available in ${NAME_lower}_SOURCE_DIR; the last argument
# names a function(dir out_var) that reads the version of a source folder.
#
# The pinned release is downloaded once, into the build folder, and checked
# against SHA256. Where it cannot be downloaded, the build takes instead
#   UPDATER_<NAME>_ARCHIVE     a local copy of that release's archive (the
#                              same hash is checked), or
#   UPDATER_<NAME>_SOURCE_DIR  a folder holding that release's source (its
#                              version is checked against the pinned one),
# and a failed download says so.
include(FetchContent)

function(updater_third_party name version url sha256 read_version)
  string(TOUPPER ${name} upper)
  set(UPDATER_${upper}_ARCHIVE "" CACHE FILEPATH
      "Local copy of ${url} (checked against its pinned SHA-256)")
  set(UPDATER_${upper}_SOURCE_DIR "" CACHE PATH
      "Folder with the source of ${name} ${version}, used instead of downloading it")

  if(UPDATER_${upper}_SOURCE_DIR)
    set(FETCHCONTENT_SOURCE_DIR_${upper} ${UPDATER_${upper}_SOURCE_DIR})
    set(where ${url})
  elseif(UPDATER_${upper}_ARCHIVE)
    set(where ${UPDATER_${upper}_ARCHIVE})
  else()
    updater_download_pinned(${name} ${version} ${url} ${sha256} where)
  endif()
  # SOURCE_SUBDIR names no folder: only the source is wanted, not the
  # project's own CMake build, targets or install rules.
  FetchContent_Declare(${name} URL ${where} URL_HASH SHA256=${sha256}
                       SOURCE_SUBDIR updater-uses-sources-only)
  FetchContent_MakeAvailable(${name})

  set(dir ${${name}_SOURCE_DIR})
  cmake_language(CALL ${read_version} ${dir} found)
  if(NOT found STREQUAL version)
    message(FATAL_ERROR "${name} in ${dir} is version '${found}', but the build pins "
                        "${version} (the release that its SHA-256 names)")
  endif()
  set(${name}_SOURCE_DIR ${dir} PARENT_SCOPE)
endfunction()

# Downloads the release archive at `url` once into the build folder and sets
# `out_var` to its path. Done here rather than by FetchContent, whose download
# retries for about a minute and a half and then ends in curl's words alone:
# a failure says at once what to pass instead.
function(updater_download_pinned name version url sha256 out_var)
  string(TOUPPER ${name} upper)
  get_filename_component(file ${url} NAME)
  set(archive ${CMAKE_BINARY_DIR}/_deps/${name}-${version}-${file})
  if(EXISTS ${archive})
    file(SHA256 ${archive} have)
    if(NOT have STREQUAL sha256)
      file(REMOVE ${archive})
    endif()
  endif()
  if(NOT EXISTS ${archive})
    file(DOWNLOAD ${url} ${archive}.part STATUS status INACTIVITY_TIMEOUT 30)
    list(GET status 0 code)
    list(GET status 1 reason)
    if(code EQUAL 0)
      file(SHA256 ${archive}.part have)
      if(NOT have STREQUAL sha256)
        set(code -1)
        set(reason "its SHA-256 is ${have}, not the pinned ${sha256}")
      endif()
    endif()
    if(NOT code EQUAL 0)
      file(REMOVE ${archive}.part)
      message(FATAL_ERROR
        "Could not download ${name} ${version} from ${url}: ${reason}\n"
        "Without that download, give the build a copy of the release:\n"
        "  -DUPDATER_${upper}_ARCHIVE=/path/to/${file}\n"
        "      the archive at the address above, fetched elsewhere (its SHA-256 is checked), or\n"
        "  -DUPDATER_${upper}_SOURCE_DIR=/path/to/${name}-${version}\n"
        "      that release's unpacked source (its version is checked).\n"
        "On Debian, scripts/install-deps.sh fetches both releases from Debian's source "
        "packages into build/third_party/ (docs/design.md, \"Dependencies\").")
    endif()
    file(RENAME ${archive}.part ${archive})
  endif()
  set(${out_var} ${archive} PARENT_SCOPE)
endfunction()
