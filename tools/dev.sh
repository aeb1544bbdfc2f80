#!/usr/bin/env bash
# Installs what is missing, builds, and then runs the program or the whole test suite.
#   tools/dev.sh run [kzv arguments...]
#   tools/dev.sh test
# Environment: KZV_BUILD_DIR (default build), KZV_SANITIZE (address|thread), KZV_JOBS.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-}
[ $# -gt 0 ] && shift
case "$what" in
  run|test) ;;
  *) echo "usage: tools/dev.sh run [ARGS...] | tools/dev.sh test" >&2; exit 2 ;;
esac

deps_file=$(bash "$top/tools/deps.sh")
build=${KZV_BUILD_DIR:-$top/build}
jobs=${KZV_JOBS:-$(nproc)}

# Configures and builds one variant: build folder, sanitizer ("" for none), further cmake options.
build_variant() {
  local dir=$1 san=$2
  shift 2
  cmake -S "$top" -B "$dir" -G Ninja \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DKZV_DEPS_FILE="$deps_file" -DKZV_SANITIZE="$san" "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log" >&2; echo "dev.sh: configuring $dir failed" >&2; return 1; }
  cmake --build "$dir" -j "$jobs"
}

# The sanitizer variants of the whole suite (below) build in the background, at the lowest
# priority (the idle class where the system offers it), while the tests before them run: most
# tests wait on timers, children and the X server rather than use the processors, so the build
# takes what they leave, and the tests timed to the millisecond (the audio self-test's render
# loop) are not kept waiting by it. Output goes to <dir>.build.log.
bg_pid=
start_variant() {
  local dir=$1 san=$2
  shift 2
  ( renice -n 19 "$BASHPID" >/dev/null; chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || true
    build_variant "$dir" "$san" "$@" >"$dir.build.log" 2>&1 ) &
  bg_pid=$!
}
# A failed test run ends the script: the build behind it goes too.
kill_tree() {
  local p
  for p in $(pgrep -P "$1"); do kill_tree "$p"; done
  kill "$1" 2>/dev/null || true
}
trap '[ -z "$bg_pid" ] || kill_tree "$bg_pid"' EXIT
finish_variant() {
  local dir=$1 pid=$bg_pid
  bg_pid=
  if ! wait "$pid"; then
    tail -n 60 "$dir.build.log" >&2
    echo "dev.sh: building $dir failed (whole output in $dir.build.log)" >&2
    exit 1
  fi
}
# Each test binary's suites are tests of their own (cmake/KzvTestSuites.cmake), and many of them
# mostly wait: run half again as many at once as there are processors.
# A green run removes what its tests wrote under test-tmp: three builds of the suite otherwise
# keep gigabytes of titles and pictures on the disk at once. A failed run keeps them for a look.
run_tests() {
  (cd "$1" && ctest --output-on-failure -j "$((jobs + (jobs + 1) / 2))" --timeout 900)
  rm -rf "$1/test-tmp"
}

build_variant "$build" "${KZV_SANITIZE:-}"

if [ "$what" = run ]; then
  # With no game folder chosen, run a test title that the build makes, so that a fresh clone
  # shows the runtime boot and draw. On the Vulkan back end (the default; the software driver
  # where there is no GPU) that is the frame-picture title, which draws without end, as a game
  # does; the general title runs on the null back end (KZV_GPU=null). Without arguments the run lasts three
  # seconds of game time and ends with the frame summary; --shot FILE.png saves its last picture.
  if [ -z "${KZV_GAME_DIR:-}" ]; then
    export KZV_GPU="${KZV_GPU:-vulkan}"
    if [ "$KZV_GPU" = vulkan ]; then
      export KZV_GAME_DIR="$build/title-vkframe-run"
    else
      export KZV_GAME_DIR="$build/title"
    fi
    [ $# -eq 0 ] && set -- --seconds 3
    echo "dev.sh: KZV_GAME_DIR is not set: running the test title in $KZV_GAME_DIR ($*, KZV_GPU=$KZV_GPU)" >&2
  fi
  exec "$build/kzv" "$@"
fi
# The whole suite also runs with the address and undefined-behaviour sanitizers and with the
# thread sanitizer, unless a sanitizer build was asked for above. The address build also builds
# the fuzz targets, whose tests run every seed and a short, bounded fuzzing run. The sanitizer
# builds leave out the benchmarks, which only the plain build runs.
if [ -n "${KZV_SANITIZE:-}" ]; then
  run_tests "$build"
  exit 0
fi
start_variant "$build-address" address -DKZV_FUZZ=ON -DKZV_BENCH=OFF
run_tests "$build"
finish_variant "$build-address"
start_variant "$build-thread" thread -DKZV_BENCH=OFF
echo "dev.sh: tests with the address sanitizer" >&2
run_tests "$build-address"
finish_variant "$build-thread"
echo "dev.sh: tests with the thread sanitizer" >&2
run_tests "$build-thread"
