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
    || { cat "$dir.configure.log" >&2; echo "dev.sh: configuring $dir failed" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs"
}

build_variant "$build" "${KZV_SANITIZE:-}"

if [ "$what" = run ]; then
  # With no game folder chosen, run a test title that the build makes, so that a fresh clone
  # shows the runtime boot and draw. On the Vulkan back end (the default; the software driver
  # where there is no GPU) that is the frame-picture title, which draws without end, as a game
  # does; the general title's frames copy buffers into textures, which the replay does not do
  # yet, so it runs on the null back end (KZV_GPU=null). Without arguments the run lasts three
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
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900)

# The whole suite also runs with the address and undefined-behaviour sanitizers and with the
# thread sanitizer, unless a sanitizer build was asked for above. The address build also builds
# the fuzz targets, whose tests run every seed and a short, bounded fuzzing run.
if [ -z "${KZV_SANITIZE:-}" ]; then
  for san in address thread; do
    echo "dev.sh: tests with the $san sanitizer" >&2
    if [ "$san" = address ]; then
      build_variant "$build-$san" "$san" -DKZV_FUZZ=ON
    else
      build_variant "$build-$san" "$san"
    fi
    (cd "$build-$san" && ctest --output-on-failure -j "$jobs" --timeout 900)
  done
fi
