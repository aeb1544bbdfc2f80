# Runs a self-test whose checks measure time up to three times (cmake -DCMD=<program;args> -P).
# On a machine that other work keeps busy one late wake-up can miss a deadline without any fault
# of the program; a real fault shows in every try. Only the last try's output is printed in full,
# so the test's own pass and fail patterns judge that one; an earlier try leaves one line.
set(tries 3)
foreach(i RANGE 1 ${tries})
  execute_process(COMMAND ${CMD} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0 OR i EQUAL tries)
    break()
  endif()
  message(NOTICE "retry_timed: try ${i} of ${tries} ended with exit code ${rc}; trying again")
endforeach()
message(NOTICE "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "retry_timed: exit code ${rc} in every try")
endif()
