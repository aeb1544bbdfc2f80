# Runs the whole benchmark binary once, briefly (KZV_BENCH_SMOKE=1, a tiny minimum time), in the
# order the binary lists its rows, and fails when it does not end normally, when a row reports an
# error (it skipped itself: set-up failed, or it measured nothing), or when a listed row did not
# run. So every row keeps setting up what it needs and leaving nothing behind for the next.
#   cmake -DBENCH=path/to/kzv_bench -DOUT=path/to/result.json -P bench_whole.cmake
if(NOT BENCH OR NOT OUT)
  message(FATAL_ERROR "bench_whole: BENCH and OUT must be given")
endif()

execute_process(COMMAND ${BENCH} --benchmark_list_tests=true
                RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bench_whole: listing the rows failed (${rc}):\n${err}")
endif()
string(REGEX REPLACE "\n$" "" listed "${listed}")
string(REPLACE "\n" ";" listed "${listed}")
list(LENGTH listed n_listed)

file(REMOVE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E env KZV_BENCH_SMOKE=1
                        ${BENCH} --benchmark_min_time=0.001 --benchmark_out=${OUT} --benchmark_out_format=json
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  string(LENGTH "${err}" n)
  if(n GREATER 4000)
    math(EXPR from "${n} - 4000")
    string(SUBSTRING "${err}" ${from} 4000 err)
  endif()
  message(FATAL_ERROR "bench_whole: the run ended with ${rc} after these rows:\n${out}\n... its last messages:\n${err}")
endif()

file(READ ${OUT} json)
string(JSON n_rows LENGTH "${json}" benchmarks)
set(ran "")
set(failed "")
if(n_rows GREATER 0)
  math(EXPR last "${n_rows} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" benchmarks ${i} name)
    list(APPEND ran "${name}")
    string(JSON error ERROR_VARIABLE no_error GET "${json}" benchmarks ${i} error_occurred)
    if(error STREQUAL "ON" OR error STREQUAL "true" OR error STREQUAL "TRUE")
      string(JSON why GET "${json}" benchmarks ${i} error_message)
      string(APPEND failed "  ${name}: ${why}\n")
    endif()
  endforeach()
endif()
set(missing "")
foreach(name IN LISTS listed)
  if(NOT name IN_LIST ran)
    string(APPEND missing "  ${name}\n")
  endif()
endforeach()
if(failed OR missing)
  message(FATAL_ERROR "bench_whole: of ${n_listed} rows, these reported an error:\n${failed}and these did not run:\n${missing}")
endif()
message(STATUS "bench_whole: all ${n_listed} rows ran")
