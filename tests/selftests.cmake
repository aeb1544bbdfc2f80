# Every self-test mode that is built runs under CTest. A mode is listed here once it has real
# checks behind it; the ones still missing answer "FAIL not built" and are not listed.
set(KZV_SELFTEST_MODES --probe-cfg --probe-loader --selftest --boot --probe-kernel --probe-fs --probe-qgx)
list(APPEND KZV_SELFTEST_MODES --probe-gfx-abi --probe-qgx-tex)
# Modes that need the game run against the test title (tests/title/CMakeLists.txt).
set(KZV_SELFTEST_GAME_MODES --probe-loader --selftest --boot --probe-kernel --probe-fs)

foreach(mode ${KZV_SELFTEST_MODES})
  set(env "KZV_NO_LAUNCHER=1")
  if(mode IN_LIST KZV_SELFTEST_GAME_MODES)
    list(APPEND env "KZV_GAME_DIR=${KZV_TITLE_DIR}")
  endif()
  if(mode STREQUAL "--probe-fs")
    # The game data with a mod, a text language and the resolution overlay over it.
    list(APPEND env "KZV_MODS=demo" "KZV_LANG=ca" "KZV_RESOLUTION=1080")
  endif()
  add_test(NAME selftest${mode} COMMAND $<TARGET_FILE:kzv> ${mode})
  set_tests_properties(selftest${mode} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endforeach()

# The file-system self-test again, with the game data read from the title's DPQ package.
add_test(NAME selftest--probe-fs-dpq COMMAND $<TARGET_FILE:kzv> --romfs ${KZV_TITLE_DIR}/title.dpq --probe-fs)
set_tests_properties(selftest--probe-fs-dpq PROPERTIES
  ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_GAME_DIR=${KZV_TITLE_DIR}" TIMEOUT 600)

# The same over the title's .zj package, and the boot with its game data read from that package.
add_test(NAME selftest--probe-fs-zj COMMAND $<TARGET_FILE:kzv> --romfs ${KZV_TITLE_DIR}/title.zj --probe-fs)
add_test(NAME selftest--boot-zj COMMAND $<TARGET_FILE:kzv> --romfs ${KZV_TITLE_DIR}/title.zj --boot)
set_tests_properties(selftest--probe-fs-zj selftest--boot-zj PROPERTIES
  ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_GAME_DIR=${KZV_TITLE_DIR}" TIMEOUT 600)

# The services self-test against the title, with the shared fonts the build makes and with a
# folder that does not exist (the font rows then count only through their fatal children).
foreach(case "fonts=${CMAKE_BINARY_DIR}/shared-fonts" "no-fonts=${CMAKE_BINARY_DIR}/no-such-shared-fonts")
  string(REPLACE "=" ";" case "${case}")
  list(GET case 0 label)
  list(GET case 1 dir)
  add_test(NAME selftest--probe-services-${label} COMMAND $<TARGET_FILE:kzv> --probe-services)
  set_tests_properties(selftest--probe-services-${label} PROPERTIES
    ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_GAME_DIR=${KZV_TITLE_DIR};KZV_SHARED_FONTS=${dir}" TIMEOUT 900)
endforeach()
