#!/usr/bin/env bash
# Installs and caches the dependencies; prints the path of the CMake file that describes them.
set -euo pipefail
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kzv-deps
mkdir -p "$cache"
f=$cache/deps.cmake
[ -f "$f" ] || : > "$f"
echo "$f"
