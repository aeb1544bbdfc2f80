# Every self-test mode that is built runs under CTest. A mode is listed here once it has real
# checks behind it; the ones still missing answer "FAIL not built" and are not listed.
set(KZV_SELFTEST_MODES --probe-cfg --probe-loader --selftest --boot --probe-kernel)
# Modes that need the game run against the test title (tests/title/CMakeLists.txt).
set(KZV_SELFTEST_GAME_MODES --probe-loader --selftest --boot --probe-kernel)

foreach(mode ${KZV_SELFTEST_MODES})
  set(env "KZV_NO_LAUNCHER=1")
  if(mode IN_LIST KZV_SELFTEST_GAME_MODES)
    list(APPEND env "KZV_GAME_DIR=${KZV_TITLE_DIR}")
  endif()
  add_test(NAME selftest${mode} COMMAND $<TARGET_FILE:kzv> ${mode})
  set_tests_properties(selftest${mode} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endforeach()
