# cmake -DCLANG_FORMAT=path -DROOT=dir [-DFIX=ON] -P format.cmake
#
# Checks that the project's C++ sources are formatted as .clang-format says,
# naming each file that is not; with FIX on, formats them in place instead.
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  ${ROOT}/cmd/*.cpp ${ROOT}/cmd/*.h
  ${ROOT}/pkg/*.cpp ${ROOT}/pkg/*.h
  ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h
  ${ROOT}/fuzz/*.cpp ${ROOT}/fuzz/*.h)
list(SORT sources)
if(FIX)
  execute_process(COMMAND ${CLANG_FORMAT} -i --style=file ${sources} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang-format failed")
  endif()
  return()
endif()
# One run over all of them, and only when it finds a difference one per file
# to name them.
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${sources}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  return()
endif()
set(unformatted)
foreach(source IN LISTS sources)
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${source}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    file(RELATIVE_PATH name ${ROOT} ${source})
    list(APPEND unformatted ${name})
  endif()
endforeach()
if(NOT unformatted)
  message(FATAL_ERROR "${CLANG_FORMAT} failed on the sources")
endif()
list(JOIN unformatted "\n  " names)
message(FATAL_ERROR "Not formatted as .clang-format says (make format fixes them):\n  ${names}")
