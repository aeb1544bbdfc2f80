# A timed run of the title: `kzv --seconds S` must end by itself with exit code 0 and print the
# frame summary line. Run with cmake -DKZV=<program> -DSECONDS=<S> -P timed_run.cmake; the game
# folder and back end come from the environment.
execute_process(COMMAND ${KZV} --seconds ${SECONDS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "kzv --seconds ${SECONDS} ended with ${rc}\n--- stdout\n${out}\n--- stderr\n${err}")
endif()
if(NOT "${out}${err}" MATCHES "boot: frames [0-9]+ presented")
  message(FATAL_ERROR "kzv --seconds ${SECONDS} printed no frame summary\n--- stdout\n${out}\n--- stderr\n${err}")
endif()
