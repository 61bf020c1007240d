# How every test is registered with CTest: updater_test() for a GoogleTest
# program beside the code, updater_script_test() for a pytest file, a Python
# script or another command. Included once by the root CMakeLists.txt, after
# BUILD_TESTING and UPDATER_PORTABLE_TESTS_ONLY are known.
#
# A test marked PORTABLE carries the CTest label "portable" and is built
# everywhere; with UPDATER_PORTABLE_TESTS_ONLY on, every other test is left
# out (neither built nor registered), and with BUILD_TESTING off every test.

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# A test program lists its cases after it is linked; built with the
# sanitizers on a busy machine it can take longer than CTest's default 5 s.
set(UPDATER_TEST_DISCOVERY_TIMEOUT 60)

# The interpreter that runs the Python tests: the first python3 that has
# pytest (on Debian /usr/bin/python3 with python3-pytest, which another
# python3 earlier on PATH may well lack). Needed only where those tests are
# built.
function(_updater_python_has_pytest result candidate)
  execute_process(COMMAND ${candidate} -c "import pytest"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(BUILD_TESTING AND NOT UPDATER_PORTABLE_TESTS_ONLY)
  find_program(UPDATER_PYTHON NAMES python3 VALIDATOR _updater_python_has_pytest
    DOC "Python interpreter with pytest, for the Python tests")
  if(NOT UPDATER_PYTHON)
    message(FATAL_ERROR "No python3 with pytest found for the tests: install "
      "python3-pytest, or name the interpreter with -DUPDATER_PYTHON=/path/to/python3 "
      "(or turn the tests off with -DBUILD_TESTING=OFF)")
  endif()
  # Also when the interpreter was named by hand.
  set(has_pytest TRUE)
  _updater_python_has_pytest(has_pytest ${UPDATER_PYTHON})
  if(NOT has_pytest)
    message(FATAL_ERROR "UPDATER_PYTHON (${UPDATER_PYTHON}) cannot import pytest: install "
      "pytest for it, or name another interpreter with -DUPDATER_PYTHON=/path/to/python3")
  endif()
  unset(has_pytest)
endif()

# The start of both functions below: parses the caller's arguments after its
# NAME into arg_* (PORTABLE and LABELS for every test, besides the caller's
# own), sets `labels` ("portable" first for a portable test, then those it
# was given), and returns from the caller when the test is not built here.
# A macro, so that its return() leaves the caller.
macro(_updater_test_begin caller options one_value multi_value)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PORTABLE;${options}" "${one_value}"
    "LABELS;${multi_value}")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT BUILD_TESTING OR (UPDATER_PORTABLE_TESTS_ONLY AND NOT arg_PORTABLE))
    return()
  endif()
  set(labels ${arg_LABELS})
  if(arg_PORTABLE)
    list(PREPEND labels portable)
  endif()
endmacro()

# updater_test(NAME [PORTABLE] [SOURCES file...] [LIBRARIES library...]
#              [DRIVERS MACRO=target...] [DEFINITIONS definition...]
#              [LABELS label...] [TIMEOUT seconds])
#
# The GoogleTest program NAME, from SOURCES (NAME.cpp when none are given)
# linked with LIBRARIES and gtest_main; each of its cases is one CTest test.
# DRIVERS are programs of the build that the test starts: each is built before
# the test, and the test finds it at the path that MACRO expands to.
function(updater_test name)
  _updater_test_begin(updater_test "" TIMEOUT "SOURCES;LIBRARIES;DRIVERS;DEFINITIONS")

  if(NOT arg_SOURCES)
    set(arg_SOURCES ${name}.cpp)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  foreach(driver IN LISTS arg_DRIVERS)
    if(NOT driver MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
      message(FATAL_ERROR "updater_test(${name}): DRIVERS takes MACRO=target, not ${driver}")
    endif()
    add_dependencies(${name} ${CMAKE_MATCH_2})
    target_compile_definitions(${name} PRIVATE
      ${CMAKE_MATCH_1}="$<TARGET_FILE:${CMAKE_MATCH_2}>")
  endforeach()

  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${UPDATER_TEST_DISCOVERY_TIMEOUT})
  # The cases' labels and time limit are set by a file of our own that CTest
  # reads after the list of cases: the discovery's PROPERTIES would split a
  # list of labels into separate words.
  set(properties)
  if(labels)
    string(APPEND properties " LABELS [==[${labels}]==]")
  endif()
  if(arg_TIMEOUT)
    string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
  endif()
  if(properties)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(CONFIGURE OUTPUT ${file} @ONLY CONTENT
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# updater_script_test(NAME [PORTABLE]
#                     {PYTEST file | PYTHON script [argument...] | COMMAND command [argument...]}
#                     [ENVIRONMENT variable=value...] [LABELS label...] [TIMEOUT seconds]
#                     [PASS_REGULAR_EXPRESSION regex])
#
# One CTest test NAME: the pytest file (relative to the current source folder),
# the Python script with its arguments, or the command. Python runs under
# UPDATER_PYTHON and leaves no bytecode in the tree.
function(updater_script_test name)
  _updater_test_begin(updater_script_test "" "PYTEST;TIMEOUT;PASS_REGULAR_EXPRESSION"
    "PYTHON;COMMAND;ENVIRONMENT")

  set(environment ${arg_ENVIRONMENT})
  if(arg_PYTEST)
    cmake_path(ABSOLUTE_PATH arg_PYTEST BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set(command ${UPDATER_PYTHON} -m pytest -q -p no:cacheprovider ${arg_PYTEST})
    list(APPEND environment PYTHONDONTWRITEBYTECODE=1)
  elseif(arg_PYTHON)
    list(POP_FRONT arg_PYTHON script)
    cmake_path(ABSOLUTE_PATH script BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set(command ${UPDATER_PYTHON} ${script} ${arg_PYTHON})
    list(APPEND environment PYTHONDONTWRITEBYTECODE=1)
  elseif(arg_COMMAND)
    set(command ${arg_COMMAND})
  else()
    message(FATAL_ERROR "updater_script_test(${name}): needs PYTEST, PYTHON or COMMAND")
  endif()

  add_test(NAME ${name} COMMAND ${command})
  if(environment)
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${environment})
  endif()
  if(labels)
    set_property(TEST ${name} PROPERTY LABELS ${labels})
  endif()
  if(arg_TIMEOUT)
    set_property(TEST ${name} PROPERTY TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_PASS_REGULAR_EXPRESSION)
    set_property(TEST ${name} PROPERTY PASS_REGULAR_EXPRESSION "${arg_PASS_REGULAR_EXPRESSION}")
  endif()
endfunction()
