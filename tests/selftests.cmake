# Every self-test mode that is built runs under CTest. A mode is listed here once it has real
# checks behind it; the ones still missing answer "FAIL not built" and are not listed.
set(KZV_SELFTEST_MODES --probe-cfg)

foreach(mode ${KZV_SELFTEST_MODES})
  add_test(NAME selftest${mode} COMMAND $<TARGET_FILE:kzv> ${mode})
  set_tests_properties(selftest${mode} PROPERTIES
    ENVIRONMENT "KZV_NO_LAUNCHER=1" TIMEOUT 600)
endforeach()
