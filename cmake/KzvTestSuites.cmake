# One CTest test per GoogleTest suite of a test binary: the suite's tests run together in one
# process (--gtest_filter=Suite.*). A process of its own for every test cost more than most tests
# take, above all in the sanitizer builds (start-up of the whole runtime, the leak check at exit).
#
# The suites are listed when CTest starts (as with gtest_discover_tests' PRE_TEST mode): the
# binary is run with --gtest_list_tests through its CROSSCOMPILING_EMULATOR, and the list is kept
# until the binary changes. A suite whose tests are all disabled is left out. Each suite's COST is
# its number of tests, so that CTest starts the large ones first.
#
#   kzv_test_suites(<target> [TIMEOUT <seconds>])
function(kzv_test_suites target)
  cmake_parse_arguments(S "" "TIMEOUT" "" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 900)
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(KZV_SUITES_EXE [==[$<TARGET_FILE:${target}>]==])
set(KZV_SUITES_EMULATOR [==[$<GENEX_EVAL:$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>>]==])
set(KZV_SUITES_FILE [==[${list_file}]==])
set(KZV_SUITES_TIMEOUT ${S_TIMEOUT})
set(KZV_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/KzvTestSuitesList.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
