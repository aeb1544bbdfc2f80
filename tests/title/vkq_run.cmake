# One run of the program on a vkq title (cmake -P): it passes when the program exits with 0 (or
# with EXIT, when given) and printed the title's frame line (LINE, a regular expression) and, when
# given, a second line (LINE2). The whole output is echoed, so that the test's own regular
# expressions see it too.
#   cmake -DEXE=<kzv> -DLINE=<regex> [-DLINE2=<regex>] [-DEXIT=<code>] -P vkq_run.cmake
execute_process(COMMAND ${EXE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT DEFINED EXIT)
  set(EXIT 0)
endif()
if(NOT rc STREQUAL "${EXIT}")
  message(FATAL_ERROR "the program ended with ${rc}, not ${EXIT}")
endif()
if(NOT out MATCHES "${LINE}")
  message(FATAL_ERROR "the program did not print the frame line (${LINE})")
endif()
if(DEFINED LINE2 AND NOT out MATCHES "${LINE2}")
  message(FATAL_ERROR "the program did not print a line matching ${LINE2}")
endif()
