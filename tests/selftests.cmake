# Every self-test mode that is built runs under CTest. A mode is listed here once it has real
# checks behind it; the ones still missing answer "FAIL not built" and are not listed.
set(KZV_SELFTEST_MODES --probe-cfg --probe-loader --selftest --boot --probe-kernel --probe-fs --probe-qgx)
list(APPEND KZV_SELFTEST_MODES --probe-gfx-abi --probe-qgx-tex --probe-merge)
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
  if(mode IN_LIST KZV_SELFTEST_GAME_MODES)
    # A boot holds the game folder's instance lock: runs on one folder take turns.
    set_tests_properties(selftest${mode} PROPERTIES RESOURCE_LOCK ${KZV_TITLE_DIR})
  endif()
endforeach()

# The file-system self-test again, with the game data read from the title's DPQ package.
add_test(NAME selftest--probe-fs-dpq COMMAND $<TARGET_FILE:kzv> --romfs ${KZV_TITLE_DIR}/title.dpq --probe-fs)
set_tests_properties(selftest--probe-fs-dpq PROPERTIES
  ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_GAME_DIR=${KZV_TITLE_DIR}" TIMEOUT 600 RESOURCE_LOCK ${KZV_TITLE_DIR})

# The same over the title's .zj package, and the boot with its game data read from that package.
add_test(NAME selftest--probe-fs-zj COMMAND $<TARGET_FILE:kzv> --romfs ${KZV_TITLE_DIR}/title.zj --probe-fs)
add_test(NAME selftest--boot-zj COMMAND $<TARGET_FILE:kzv> --romfs ${KZV_TITLE_DIR}/title.zj --boot)
set_tests_properties(selftest--probe-fs-zj selftest--boot-zj PROPERTIES
  ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_GAME_DIR=${KZV_TITLE_DIR}" TIMEOUT 600 RESOURCE_LOCK ${KZV_TITLE_DIR})

# The services self-test against the title, with the shared fonts the build makes and with a
# folder that does not exist (the font rows then count only through their fatal children).
foreach(case "fonts=${CMAKE_BINARY_DIR}/shared-fonts" "no-fonts=${CMAKE_BINARY_DIR}/no-such-shared-fonts")
  string(REPLACE "=" ";" case "${case}")
  list(GET case 0 label)
  list(GET case 1 dir)
  add_test(NAME selftest--probe-services-${label} COMMAND $<TARGET_FILE:kzv> --probe-services)
  set_tests_properties(selftest--probe-services-${label} PROPERTIES
    ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_GAME_DIR=${KZV_TITLE_DIR};KZV_SHARED_FONTS=${dir}" TIMEOUT 900
    RESOURCE_LOCK ${KZV_TITLE_DIR})
endforeach()

# The audio renderer's self-test against the title's SDK: on SDL's dummy audio driver, and with
# the output mixed without a device (the render thread alone keeps the time). Its render loop is
# timed to the millisecond while the suite's other builds and tests share the machine: it runs
# alone, and gets three tries.
foreach(case "dummy|SDL_AUDIO_DRIVER=dummy" "none|KZV_AUDIO=none")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 label)
  list(GET case 1 setting)
  add_test(NAME selftest--probe-audio-${label}
    COMMAND ${CMAKE_COMMAND} "-DCMD=$<TARGET_FILE:kzv>;--probe-audio" -P ${CMAKE_CURRENT_SOURCE_DIR}/retry_timed.cmake)
  set_tests_properties(selftest--probe-audio-${label} PROPERTIES
    ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_GAME_DIR=${KZV_TITLE_DIR};${setting}" TIMEOUT 600 RESOURCE_LOCK ${KZV_TITLE_DIR}
    RUN_SERIAL TRUE
    FAIL_REGULAR_EXPRESSION "FAIL"
    PASS_REGULAR_EXPRESSION "sdk: OpenAudioRenderer -> 0, renderers running 1\n.*sdk: 200 x WaitSystemEvent \\+ RequestUpdateAudioRenderer: 0 failed.*sdk: GetActiveAudioOutputDeviceName -> \"AudioTvOutput\".*sdk: CloseAudioRenderer: renderers running 0\n.*probe-audio: passed")
endforeach()

# The Vulkan device's self-test on the software driver: as it is, validated (any validation
# message fails it), without a driver (it must fail with check 1 and exit 1), and with the test
# layer's one invalid call at device destruction (it must report the error and exit 1).
set(vkdevice_env "KZV_NO_LAUNCHER=1;${KZV_VULKAN_TEST_ENV}")
add_test(NAME selftest--probe-vkdevice COMMAND $<TARGET_FILE:kzv> --probe-vkdevice)
add_test(NAME selftest--probe-vkdevice-validated COMMAND $<TARGET_FILE:kzv> --probe-vkdevice)
set_tests_properties(selftest--probe-vkdevice selftest--probe-vkdevice-validated PROPERTIES
  ENVIRONMENT "${vkdevice_env}" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600)
set_tests_properties(selftest--probe-vkdevice-validated PROPERTIES
  ENVIRONMENT "${vkdevice_env};KZV_VK_VALIDATION=1" FAIL_REGULAR_EXPRESSION "vk validation")
# Validation turned on from outside is a validated run too: the probe says so, and the layer's
# messages (its own lines when nothing counts them) would show and count.
add_test(NAME selftest--probe-vkdevice-validated-outside COMMAND $<TARGET_FILE:kzv> --probe-vkdevice)
set_tests_properties(selftest--probe-vkdevice-validated-outside PROPERTIES
  ENVIRONMENT "${vkdevice_env};VK_LOADER_LAYERS_ENABLE=*validation*"
  ENVIRONMENT_MODIFICATION "KZV_GPU=unset:;KZV_VK_VALIDATION=unset:" TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "vk validation|Validation (Error|Warning)"
  PASS_REGULAR_EXPRESSION "validation=1.*probe-vkdevice: passed \\(validation errors 0\\)")
# Passes exactly when the program exits 1 and its output holds the line given.
set(vkdevice_expect_fail [=[out=$("$0" --probe-vkdevice 2>&1); rc=$?; printf '%s\n' "$out"; echo "exit $rc"; [ $rc -eq 1 ] && printf '%s\n' "$out" | grep -qF "$1"]=])
add_test(NAME selftest--probe-vkdevice-no-icd
  COMMAND sh -c "${vkdevice_expect_fail}" $<TARGET_FILE:kzv> "probe-vkdevice: FAILED (selftest 1)")
set_tests_properties(selftest--probe-vkdevice-no-icd PROPERTIES
  ENVIRONMENT "KZV_NO_LAUNCHER=1;VK_ICD_FILENAMES=${CMAKE_BINARY_DIR}/no-such-icd.json;VK_DRIVER_FILES=${CMAKE_BINARY_DIR}/no-such-icd.json"
  ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600)
if(KZV_TESTLAYER_DIR)
  add_test(NAME selftest--probe-vkdevice-invalid-call
    COMMAND sh -c "${vkdevice_expect_fail}" $<TARGET_FILE:kzv> "probe-vkdevice: FAILED (validation errors")
  set_tests_properties(selftest--probe-vkdevice-invalid-call PROPERTIES
    ENVIRONMENT "${vkdevice_env};KZV_VK_VALIDATION=1;VK_ADD_LAYER_PATH=${KZV_TESTLAYER_DIR};VK_INSTANCE_LAYERS=VK_LAYER_KZV_test;KZV_TESTLAYER_BAD_DESTROY=1"
    ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600)
endif()
# The Vulkan memory self-test on the software driver, validated (any validation message fails
# it), and again with guest writes tracked by write traps, the back end used where the kernel
# cannot track them: it is chosen before guest memory is reserved, so that run starts with it.
set(vkmem_env "${vkdevice_env};KZV_VK_VALIDATION=1;TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/tsan_vulkan.supp")
add_test(NAME selftest--probe-vkmem COMMAND $<TARGET_FILE:kzv> --probe-vkmem)
add_test(NAME selftest--probe-vkmem-trap COMMAND $<TARGET_FILE:kzv> --probe-vkmem)
set_tests_properties(selftest--probe-vkmem selftest--probe-vkmem-trap PROPERTIES
  ENVIRONMENT "${vkmem_env}" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600 FAIL_REGULAR_EXPRESSION "vk validation")
set_tests_properties(selftest--probe-vkmem-trap PROPERTIES ENVIRONMENT "${vkmem_env};KZV_WATCH_BACKEND=trap")
# Both runs count the formats case (every QGX format through the format table on this GPU) and
# the textures case (uploads, re-uploads, texels, slots and samplers on the texture back end).
set_tests_properties(selftest--probe-vkmem selftest--probe-vkmem-trap PROPERTIES PASS_REGULAR_EXPRESSION
  "probe-vkmem: cpu part passed \\([^)]*formats: [1-9][0-9]* mapped.*probe-vkmem: textures: RGBA8 3 levels.*probe-vkmem: passed \\([^)]*, 0 validation errors\\)")
# Again with CPU-visible pools kept as shadow copies and the CPU's writes captured at each submit:
# the shadow cases (a CPU write over a pending GPU write; captures per submit, reported as not run
# while the build has no submit capture) run and count, with no validation error.
add_test(NAME selftest--probe-vkmem-shadow COMMAND $<TARGET_FILE:kzv> --probe-vkmem)
set_tests_properties(selftest--probe-vkmem-shadow PROPERTIES
  ENVIRONMENT "${vkmem_env};KZV_SHADOW=1;KZV_SHADOW_SUBMIT=1" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "vk validation"
  PASS_REGULAR_EXPRESSION "probe-vkmem: shadow merge: .*probe-vkmem: submit captures: .*probe-vkmem: passed \\([^)]*, 0 validation errors\\)")
# The vkq titles (tests/title/CMakeLists.txt) run their frames on two queues and end. On the null
# back end and on the Vulkan back end (the software driver, validated) with the asynchronous
# replay the second queue waits for an event, so the front end holds its submission until the
# game signals; the synchronous replay hands every stream to the back end as it comes, and the
# back end runs only empty ones, so that run takes the title whose recordings are all empty. A
# replayed submission or present that does not signal its reserved value ends the program, so a
# clean end shows that every fence met its reservation.
set(vkq_line "kzt vkq: 60 frames presented on two queues")
# The environment of one title run: its settings (separated by commas), the game folder, and for
# runs on the Vulkan back end (every label but "null") the software driver and the thread
# sanitizer's suppressions.
function(kzv_title_run_env out label dir settings)
  string(REPLACE "," ";" env "${settings}")
  list(APPEND env "KZV_NO_LAUNCHER=1" "KZV_GAME_DIR=${dir}")
  if(NOT label STREQUAL "null")
    list(APPEND env ${KZV_VULKAN_TEST_ENV}
         "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/tsan_vulkan.supp")
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()
# Each run: label, game folder, settings (separated by commas).
set(vkq_runs "null|${KZV_TITLE_VKQ_DIR}|KZV_GPU=null"
             "async|${KZV_TITLE_VKQ_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1,KZV_REPLAY_ASYNC=1"
             "sync|${KZV_TITLE_VKQ_NOWAIT_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1,KZV_REPLAY_ASYNC=0")
foreach(run ${vkq_runs})
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 label)
  list(GET run 1 dir)
  list(GET run 2 settings)
  kzv_title_run_env(env ${label} ${dir} "${settings}")
  set(more)
  if(label STREQUAL "async")
    # The replay's line over the run at the exit: every frame's queue B submission was held.
    set(more "-DLINE2=held submissions \\(run\\): ([6-9][0-9]|[1-9][0-9][0-9]+),")
  endif()
  add_test(NAME title-vkq-${label} COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:kzv> "-DLINE=${vkq_line}" ${more}
           -P ${CMAKE_CURRENT_SOURCE_DIR}/title/vkq_run.cmake)
  # A boot takes its game folder's instance lock: runs of one folder take turns.
  set_tests_properties(title-vkq-${label} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600
                       FAIL_REGULAR_EXPRESSION "vk validation" RESOURCE_LOCK ${dir})
  # While the back end's stand-in registers no Vulkan table, the Vulkan runs cannot start.
  if(NOT label STREQUAL "null" AND EXISTS ${CMAKE_SOURCE_DIR}/gfx/vk/replay/vk_backend_pending.cpp)
    set_tests_properties(title-vkq-${label} PROPERTIES DISABLED TRUE)
  endif()
endforeach()
# The vktex title (the vkq-nowait run whose frames also write texels through WriteTexels and read
# them back through ReadTexels: each window texture once presented, a texture of the CPU_NO_ACCESS
# pool, one of the CPU-visible pool, and a texture of another format with the same bytes per texel
# over the latter's storage). On the Vulkan back end (the software driver, validated), with the
# replay on its own thread and on the submitting thread, every read gives back what was written
# and the alias holds the first texture's bytes. The null back end reads zeros by design, so there the first check must fail,
# with its own step (58), in the first frame that writes a presented window texture: the checks
# compare what they read.
set(vktex_line "kzt vkq: 60 frames presented on two queues, texels written and read back: window textures, a CPU_NO_ACCESS texture, a CPU-visible texture and a texture of another format over its storage")
set(vktex_runs "null|KZV_GPU=null"
               "async|KZV_GPU=vulkan,KZV_VK_VALIDATION=1,KZV_REPLAY_ASYNC=1"
               "sync|KZV_GPU=vulkan,KZV_VK_VALIDATION=1,KZV_REPLAY_ASYNC=0")
foreach(run ${vktex_runs})
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 label)
  list(GET run 1 settings)
  kzv_title_run_env(env ${label} ${KZV_TITLE_VKTEX_DIR} "${settings}")
  if(label STREQUAL "null")
    set(expect "-DLINE=kzt vkq: step 58 failed after 2 frames" "-DLINE2=guest Break reason 0 result 0x3a " -DEXIT=70)
  else()
    set(expect "-DLINE=${vktex_line}")
  endif()
  add_test(NAME title-vktex-${label} COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:kzv> ${expect}
           -P ${CMAKE_CURRENT_SOURCE_DIR}/title/vkq_run.cmake)
  set_tests_properties(title-vktex-${label} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600
                       FAIL_REGULAR_EXPRESSION "vk validation" RESOURCE_LOCK ${KZV_TITLE_VKTEX_DIR})
endforeach()
# The vkmem title (the vkq run with pools of every kind made before its frames) on the Vulkan back
# end, validated, past its 600th presented frame: the back end's census of that frame counts the
# pools the run holds. The GPU_NO_ACCESS pool has no record and the pool initialised twice is one,
# so: 8 imported pools, none without a buffer (the frames' own; cached, uncached, CPU_NO_ACCESS,
# two overlapping, the one initialised twice, the flushed one), the physical pool and the virtual
# pool. The run then finalises every pool and ends cleanly.
set(vkmem_census "mem: census at frame 600: import 8 pools [0-9.]+ MiB \\(0 without a GPU buffer\\), physical 1 pools [0-9.]+ MiB, virtual 1 pools [0-9.]+ MiB of address space")
add_test(NAME title-vkmem-census COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:kzv>
         "-DLINE=kzt vkq: 610 frames presented on two queues" "-DLINE2=${vkmem_census}"
         -P ${CMAKE_CURRENT_SOURCE_DIR}/title/vkq_run.cmake)
set_tests_properties(title-vkmem-census PROPERTIES
  ENVIRONMENT "KZV_GPU=vulkan;KZV_VK_VALIDATION=1;KZV_NO_LAUNCHER=1;KZV_GAME_DIR=${KZV_TITLE_VKMEM_DIR};${KZV_VULKAN_TEST_ENV};TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/tsan_vulkan.supp"
  TIMEOUT 600 FAIL_REGULAR_EXPRESSION "vk validation" RESOURCE_LOCK ${KZV_TITLE_VKMEM_DIR})
# The vkframe titles (tests/title/vkframe/: a main that draws the frame picture for a fixed number
# of frames and ends). A boot (--boot) ends at the game's first graphics call, so, as for the vkq
# titles, the program runs the game itself. On the null back end both kinds record and submit
# every frame. On the Vulkan back end (the software driver, validated) the small one runs with the
# replay's defaults, mesh draws as compute, both replay modes, and with every shader memo hit
# looked up again (a difference ends the run). The kinds that count no samples passed run on the
# null back end, and the small one also validated on the Vulkan one; the heavy one's validated run
# takes several minutes there, so it is added only when configured with -DKZV_VKFRAME_RUNS=ON.
option(KZV_VKFRAME_RUNS "Add the heavy vkframe title's validated run on the Vulkan back end to CTest" OFF)
set(vkframe_runs "null|${KZV_TITLE_VKFRAME_DIR}|KZV_GPU=null|8 frames drawn, 64x64"
                 "heavy-null|${KZV_TITLE_VKFRAME_HEAVY_DIR}|KZV_GPU=null|60 frames drawn, 1280x720, the draws 2000 times over 8 passes"
                 "defaults|${KZV_TITLE_VKFRAME_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1|8 frames drawn, 64x64"
                 "mesh-compute|${KZV_TITLE_VKFRAME_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1,KZV_MESH_COMPUTE=1|8 frames drawn, 64x64"
                 "async|${KZV_TITLE_VKFRAME_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1,KZV_REPLAY_ASYNC=1|8 frames drawn, 64x64"
                 "sync|${KZV_TITLE_VKFRAME_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1,KZV_REPLAY_ASYNC=0|8 frames drawn, 64x64"
                 "shader-memo-check|${KZV_TITLE_VKFRAME_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1,KZV_SHADER_MEMO=check|8 frames drawn, 64x64"
                 "nocount-null|${KZV_TITLE_VKFRAME_NOCOUNT_DIR}|KZV_GPU=null|8 frames drawn, 64x64"
                 "heavy-nocount-null|${KZV_TITLE_VKFRAME_HEAVY_NOCOUNT_DIR}|KZV_GPU=null|60 frames drawn, 1280x720, the draws 2000 times over 8 passes"
                 "nocount|${KZV_TITLE_VKFRAME_NOCOUNT_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1|8 frames drawn, 64x64")
if(KZV_VKFRAME_RUNS)
  list(APPEND vkframe_runs
       "heavy|${KZV_TITLE_VKFRAME_HEAVY_DIR}|KZV_GPU=vulkan,KZV_VK_VALIDATION=1|60 frames drawn, 1280x720")
endif()
foreach(run ${vkframe_runs})
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 label)
  list(GET run 1 dir)
  list(GET run 2 settings)
  list(GET run 3 line)
  set(kind ${label})
  if(label MATCHES "null$")
    set(kind null)
  endif()
  kzv_title_run_env(env ${kind} ${dir} "${settings}")
  add_test(NAME title-vkframe-${label} COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:kzv> "-DLINE=kzt vkframe: ${line}"
           -P ${CMAKE_CURRENT_SOURCE_DIR}/title/vkq_run.cmake)
  set_tests_properties(title-vkframe-${label} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600
                       FAIL_REGULAR_EXPRESSION "vk validation" RESOURCE_LOCK ${dir})
endforeach()

# The window self-test on a private X server (tools/xvfb), validated, with the picture fitted
# both ways: kept aspect (black bars) and stretched over the whole window.
foreach(fit keep stretch)
  add_test(NAME selftest--probe-window-${fit}
    COMMAND $<TARGET_FILE:kzv_xvfb> -- $<TARGET_FILE:kzv> --probe-window)
  set_tests_properties(selftest--probe-window-${fit} PROPERTIES
    ENVIRONMENT "${vkmem_env};KZV_PICTURE_FIT=${fit}" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "vk validation"
    PASS_REGULAR_EXPRESSION "probe-window: resized to 1280x720, presents still exact.*probe-window: passed \\(300 frames, 0 validation errors")
endforeach()

# The Vulkan execution self-test on the software driver, validated, on a private X server so that
# its present is captured: with imported pools (the mirror part skipped) and with every pool used
# as a buffer mirrored in device memory.
set(vkexec_lines "probe-vkexec: sparse tail.*probe-vkexec: sync part passed \\(111 submissions, fences [0-9]+\\.\\.[0-9]+, 110 completion callbacks in submit order on the completion thread, guest word visible after fence_wait, finish drained, present [0-9]+x[0-9]+ exact, 0 validation errors\\).*probe-vkexec: clear part passed .*probe-vkexec: xfer part passed .*36864 bytes compared.*probe-vkexec: pitch part passed .*77952 bytes compared.*probe-vkexec: qgxx part passed .*4224 bytes compared.*probe-vkexec: c0 and zero parts passed .*16384 bytes of an unwritten physical-pool texture read zero.*probe-vkexec: rtstats part passed \\(KZV_RTSTATS: a NaN rectangle in a 256x144 RGBA16F target hit the nan rule only, the same target all grey the constant rule only, no inf\\).*probe-vkexec: target history part passed")
foreach(mode import mirror)
  add_test(NAME selftest--probe-vkexec-${mode}
    COMMAND $<TARGET_FILE:kzv_xvfb> -- $<TARGET_FILE:kzv> --probe-vkexec)
  set_tests_properties(selftest--probe-vkexec-${mode} PROPERTIES
    ENVIRONMENT "${vkmem_env};KZV_MEMORY=${mode}" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:;KZV_UPSCALER=unset:" TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "vk validation|probe-vkexec: FAILED")
endforeach()
set_tests_properties(selftest--probe-vkexec-import PROPERTIES PASS_REGULAR_EXPRESSION
  "${vkexec_lines}.*probe-vkexec: mirror part skipped \\(memory mode import\\)")
set_tests_properties(selftest--probe-vkexec-mirror PROPERTIES PASS_REGULAR_EXPRESSION
  "${vkexec_lines}.*probe-vkexec: mirror part passed \\(B2B and fill in a VRAM mirror written back by the fence, a CPU write between submissions mirrored, CPU bytes beside a fill kept, 16384 bytes compared\\)")
# With timestamp reports written at the submit and not moved to their GPU end, the replay leaves
# the report slot as it found it.
add_test(NAME selftest--probe-vkexec-report-left COMMAND $<TARGET_FILE:kzv_xvfb> -- $<TARGET_FILE:kzv> --probe-vkexec)
set_tests_properties(selftest--probe-vkexec-report-left PROPERTIES
  ENVIRONMENT "${vkmem_env};KZV_MEMORY=import;KZV_REPORT_AT_SUBMIT=1;KZV_REPORT_GPU_END=0"
  ENVIRONMENT_MODIFICATION "KZV_GPU=unset:;KZV_UPSCALER=unset:" TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "vk validation|probe-vkexec: FAILED"
  PASS_REGULAR_EXPRESSION "${vkexec_lines}.*probe-vkexec: mirror part skipped \\(memory mode import\\)")
# Without a display nothing is presented: the present check fails with its line, the later parts
# are skipped, and the run ends with the group's FAILED line and exit code 1.
set(vkexec_expect_fail [=[out=$("$0" --probe-vkexec 2>&1); rc=$?; printf '%s\n' "$out"; echo "exit $rc"; [ $rc -eq 1 ] && printf '%s\n' "$out" | grep -qxF "$1" && printf '%s\n' "$out" | grep -qxF "$2" && ! printf '%s\n' "$out" | grep -q "probe-vkexec: clear part\|probe-vkexec: sparse"]=])
add_test(NAME selftest--probe-vkexec-no-display
  COMMAND sh -c "${vkexec_expect_fail}" $<TARGET_FILE:kzv> "probe-vkexec: FAILED: the present was not captured"
          "probe-vkexec: FAILED (a clear or xfer check failed, 0 validation errors)")
set_tests_properties(selftest--probe-vkexec-no-display PROPERTIES
  ENVIRONMENT "${vkmem_env}" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:;DISPLAY=unset:;WAYLAND_DISPLAY=unset:"
  TIMEOUT 600 FAIL_REGULAR_EXPRESSION "vk validation")
# A device that reports one validation error fails the run even when every check passed.
if(KZV_TESTLAYER_DIR)
  set(vkexec_xvfb_fail [=[out=$("$0" -- "$1" --probe-vkexec 2>&1); rc=$?; printf '%s\n' "$out"; echo "exit $rc"; [ $rc -eq 1 ] && printf '%s\n' "$out" | grep -qxF "$2" && ! printf '%s\n' "$out" | grep -q "probe-vkexec: FAILED:"]=])
  add_test(NAME selftest--probe-vkexec-invalid-call COMMAND sh -c "${vkexec_xvfb_fail}" $<TARGET_FILE:kzv_xvfb>
           $<TARGET_FILE:kzv> "probe-vkexec: FAILED (checks passed, 1 validation errors)")
  set_tests_properties(selftest--probe-vkexec-invalid-call PROPERTIES
    ENVIRONMENT "${vkmem_env};VK_ADD_LAYER_PATH=${KZV_TESTLAYER_DIR};VK_INSTANCE_LAYERS=VK_LAYER_KZV_test;KZV_TESTLAYER_BAD_DESTROY=1"
    ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600)
endif()

# The ASTC decoder's self-test on the software driver, validated (any validation message fails
# it): the GPU decoder bit-exact with the CPU decoder on every footprint, then the BC7 and BC1
# re-encoding within their bounds (the driver samples no ASTC, so decoded ASTC is re-encoded as
# BC7) and the timings; and with KZV_ASTC=cpu, which leaves no GPU decoder, it must fail at once
# with its line and exit 1.
set(astc_line "probe-astc: passed \\(14 footprints x linear/sRGB, [0-9]+ blocks, [0-9]+ texels bit-exact with astc_decode_ldr; valid blocks by kind: 1p [1-9][0-9]*, 2p [1-9][0-9]*, 3p [1-9][0-9]*, 4p [1-9][0-9]*, dual 1p [1-9][0-9]*, dual 2p [1-9][0-9]*, dual 3p [1-9][0-9]*; [1-9][0-9]* void extents, [1-9][0-9]* random error blocks; 0 validation errors\\)")
add_test(NAME selftest--probe-astc COMMAND $<TARGET_FILE:kzv> --probe-astc)
set_tests_properties(selftest--probe-astc PROPERTIES
  ENVIRONMENT "${vkmem_env}" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:;KZV_ASTC=unset:;KZV_ASTC_BC7=unset:" TIMEOUT 900
  FAIL_REGULAR_EXPRESSION "vk validation|probe-astc: FAIL"
  PASS_REGULAR_EXPRESSION "probe-astc: BC7 alpha 0 8x8 [0-9]+x[0-9]+: largest channel error.*probe-astc: 2048x2048 12x12: CPU.*${astc_line}")
# Passes exactly when the program exits 1 and its output holds the line given.
set(probe_expect_fail [=[out=$("$0" "$1" 2>&1); rc=$?; printf '%s\n' "$out"; echo "exit $rc"; [ $rc -eq 1 ] && printf '%s\n' "$out" | grep -qF "$2"]=])
add_test(NAME selftest--probe-astc-cpu COMMAND sh -c "${probe_expect_fail}" $<TARGET_FILE:kzv> --probe-astc
         "probe-astc: FAIL the compute decoder is not available (KZV_ASTC=cpu or pipeline creation failed)")
set_tests_properties(selftest--probe-astc-cpu PROPERTIES
  ENVIRONMENT "${vkmem_env};KZV_ASTC=cpu" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "vk validation")

# The BC7 re-encoding quality probe over the test title's textures (tests/title/tex), validated:
# it measures every ASTC texture the list names and skips the plain one. test_vk's TexpreProbe
# holds the measurements to their bounds.
add_test(NAME selftest--probe-texpre COMMAND $<TARGET_FILE:kzv> --probe-texpre)
set_tests_properties(selftest--probe-texpre PROPERTIES
  ENVIRONMENT "${vkmem_env};KZV_GAME_DIR=${KZV_TITLE_DIR};KZV_TEXPRE_PROBE_LIST=${KZV_TITLE_TEXPRE_LIST}"
  ENVIRONMENT_MODIFICATION "KZV_GPU=unset:;KZV_ASTC=unset:;KZV_ASTC_BC7=unset:" TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "vk validation"
  PASS_REGULAR_EXPRESSION "probe-texpre: skipped Tex/gradient.tex.zs 14: its format 0xb01 is not ASTC.*probe-texpre: 70 textures; median PSNR GPU mode 6 [0-9.]+ dB, bc7enc [0-9.]+ dB")

# The frame-generation self-test on the title's two pictures (tests/title/fgpics), on a private
# X server with the software driver and validation: one made frame between them, the flow of every
# level, the timing, and no validation message. Without the folder, or with a folder that holds no
# two pictures of one size, it fails with its line.
add_test(NAME selftest--probe-framegen COMMAND $<TARGET_FILE:kzv_xvfb> -- $<TARGET_FILE:kzv> --probe-framegen)
set_tests_properties(selftest--probe-framegen PROPERTIES
  ENVIRONMENT "${vkmem_env};KZV_FG_PROBE=${KZV_FG_PICS_DIR}" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "vk validation|probe-framegen: FAIL"
  PASS_REGULAR_EXPRESSION "probe-framegen: 640x360 on .*: [0-9.]+ ms a game frame with one made frame \\(mean of 20, best [0-9.]+\\), ${KZV_FG_PICS_DIR}/mid.png.*probe-framegen: passed")
# Pictures smaller than one block of the flow: the read-back must still hold all six levels.
add_test(NAME selftest--probe-framegen-tiny COMMAND $<TARGET_FILE:kzv_xvfb> -- $<TARGET_FILE:kzv> --probe-framegen)
set_tests_properties(selftest--probe-framegen-tiny PROPERTIES
  ENVIRONMENT "${vkmem_env};KZV_FG_PROBE=${KZV_FG_PICS_DIR}/tiny" ENVIRONMENT_MODIFICATION "KZV_GPU=unset:" TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "vk validation|probe-framegen: FAIL"
  PASS_REGULAR_EXPRESSION "probe-framegen: 2x2 on .*probe-framegen: passed")
add_test(NAME selftest--probe-framegen-unset COMMAND sh -c "${probe_expect_fail}" $<TARGET_FILE:kzv> --probe-framegen
         "probe-framegen: FAIL set KZV_FG_PROBE to a folder with a.rgba and b.rgba")
set_tests_properties(selftest--probe-framegen-unset PROPERTIES
  ENVIRONMENT "KZV_NO_LAUNCHER=1" ENVIRONMENT_MODIFICATION "KZV_FG_PROBE=unset:" TIMEOUT 120)
add_test(NAME selftest--probe-framegen-no-pictures COMMAND sh -c "${probe_expect_fail}" $<TARGET_FILE:kzv>
         --probe-framegen "probe-framegen: FAIL no two pictures of the same size in ${KZV_TITLE_DIR}")
set_tests_properties(selftest--probe-framegen-no-pictures PROPERTIES
  ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_FG_PROBE=${KZV_TITLE_DIR}" TIMEOUT 120)
add_test(NAME selftest--probe-framegen-sizes-differ COMMAND sh -c "${probe_expect_fail}" $<TARGET_FILE:kzv>
         --probe-framegen "probe-framegen: FAIL no two pictures of the same size in ${KZV_FG_PICS_DIR}/mixed")
set_tests_properties(selftest--probe-framegen-sizes-differ PROPERTIES
  ENVIRONMENT "KZV_NO_LAUNCHER=1;KZV_FG_PROBE=${KZV_FG_PICS_DIR}/mixed" TIMEOUT 120)
