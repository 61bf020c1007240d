# The Info.plist that a macOS command-line program carries in its
# __TEXT,__info_plist section: codesign takes the signing identifier from it,
# and `otool -s __TEXT __info_plist` or `plutil` read the version.
#
# The section is made by the compiler (a byte array placed in that section)
# rather than by the linker's -sectcreate, which the Zig linker of the cross
# build does not have; both give the same section.

set(UPDATER_BUNDLE_IDENTIFIER "updater-helper" CACHE STRING
    "CFBundleIdentifier of the macOS binary's embedded Info.plist")

# Adds the Info.plist made from TEMPLATE to TARGET's sources; Mach-O only.
function(updater_embed_info_plist target template)
  if(NOT APPLE)
    return()
  endif()
  set(plist ${CMAKE_CURRENT_BINARY_DIR}/Info.plist)
  configure_file(${template} ${plist} @ONLY)
  file(READ ${plist} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/info_plist_section.c)
  # A linker that strips what nothing refers to (Zig's does in a release
  # build, whatever "used" says) keeps data that a constructor refers to; the
  # constructor does nothing.
  file(CONFIGURE OUTPUT ${source} CONTENT
"/* Made by cmake/info_plist.cmake from ${template}. */
__attribute__((used, section(\"__TEXT,__info_plist\")))
static const unsigned char info_plist[] = {${bytes}};

__attribute__((constructor)) static void keep_info_plist(void) {
  __asm__ volatile(\"\" : : \"r\"(info_plist));
}
")
  target_sources(${target} PRIVATE ${source})
endfunction()
