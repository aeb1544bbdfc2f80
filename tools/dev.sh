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

cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DKZV_DEPS_FILE="$deps_file" -DKZV_SANITIZE="${KZV_SANITIZE:-}" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; echo "dev.sh: configuring failed" >&2; exit 1; }
cmake --build "$build" -j "$jobs"

if [ "$what" = run ]; then
  exec "$build/kzv" "$@"
fi
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 900
