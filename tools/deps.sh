#!/usr/bin/env bash
# Installs what kzv needs and fills the deps cache outside the repository.
# Prints on stdout exactly one line: the path of the CMake file that describes the cache
# (tools/dev.sh passes it to CMake as KZV_DEPS_FILE). Everything else goes to stderr.
#
# Safe to run again: a run that finds everything in place changes nothing and only prints the
# path. A step that was interrupted has no stamp and is redone from scratch on the next run.
#
#   1. Debian packages of the running release (installed when missing).
#   2. What the running release lacks, taken from Debian 13 with apt-get itself, through a
#      private sources list and state folder so the machine's apt configuration is untouched:
#      SDL3 (built from source), Dear ImGui sources, VMA header, Vulkan 1.4 headers.
#   3. Mesa's software Vulkan driver from the release's backports suite (Debian 12 only),
#      checked to report Vulkan 1.4.
#
# Environment: XDG_CACHE_HOME (cache root, default ~/.cache), KZV_JOBS (SDL3 build jobs).
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/kzv-deps
deps_file=$cache/deps.cmake
state_file=$cache/state.sh
logs=$cache/logs
stamp_name=.kzv-complete

say() { printf 'deps: %s\n' "$*" >&2; }
fail() { printf 'deps: step "%s" failed: %s\n' "$1" "$2" >&2; exit 1; }

# run STEP CMD...: runs CMD with its output appended to the step's log; on failure shows the end
# of the log and names the step.
run() {
  local step=$1
  shift
  printf '== %s %s\n' "$(date +%T)" "$*" >>"$logs/$step.log"
  if ! "$@" >>"$logs/$step.log" 2>&1; then
    tail -n 30 "$logs/$step.log" | sed 's/^/  | /' >&2
    fail "$step" "'$*' (full log: $logs/$step.log)"
  fi
}

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# ---------------------------------------------------------------------------------------------
# Release facts

[ -r /etc/os-release ] || fail release "/etc/os-release is missing"
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# shellcheck source=/dev/null
distro=$(. /etc/os-release && echo "${ID:-}")
if [ "$distro" != debian ] || [ -z "$codename" ]; then
  fail release "this script supports Debian only (found '$distro' '$codename')"
fi

# Debian 12 takes the missing libraries from Debian 13 and Mesa from its backports suite; later
# releases have all of it in their own archive.
if [ "$codename" = bookworm ]; then
  donor_suite=trixie
  mesa_suite=bookworm-backports
else
  donor_suite=$codename
  mesa_suite=
fi

sys_pkgs=(
  clang-19 lld-19 libclang-rt-19-dev ninja-build cmake
  libvulkan-dev libzstd-dev libopus-dev libvpx-dev libxxhash-dev libstb-dev liblz4-dev
  spirv-tools glslang-tools
  # SDL3's build
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxfixes-dev
  libxkbcommon-dev libasound2-dev libpulse-dev libudev-dev libdbus-1-dev pkg-config
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth vulkan-validationlayers vulkan-tools python3-dbus python3-gi dbus-daemon
  # the reference ASTC encoder and decoder the texture tests and benchmarks compare against
  astcenc
  # the package writer the tests run (standard library only) and its compressor
  python3 zstd
  # the plain tools the codec tests and benchmarks compare against, and the font they wrap
  vpx-tools opus-tools fonts-dejavu-core
  # the menu's embedded typeface (it labels the button icons too), the system fonts its CJK and
  # Thai tests read, and the X test extension the window driver of the menu tests sends input through
  fonts-roboto-unhinted fonts-droid-fallback fonts-tlwg-loma-ttf libxtst-dev
  # OpenSSL's SHA-256, which the hash benchmark runs beside ours
  libssl-dev
  # libsquish's BC1 encoder, which the GPU BC1 benchmark runs beside ours
  libsquish-dev
  # libpng, which the PNG benchmarks run beside our writers, and the checker the picture tests run
  libpng-dev pngcheck
  # this script: dpkg-source, the source tarballs, the archive keys
  dpkg-dev xz-utils debian-archive-keyring
)
[ -z "$mesa_suite" ] && sys_pkgs+=(mesa-vulkan-drivers)

# ---------------------------------------------------------------------------------------------
# Step 1: system packages. One dpkg-query call tells what is installed.

missing_sys_pkgs() {
  local -A have=()
  local name status
  while read -r status name; do
    [ "$status" = ii ] && have[$name]=1
  done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${sys_pkgs[@]}" 2>/dev/null || true)
  for name in "${sys_pkgs[@]}"; do
    [ -n "${have[$name]:-}" ] || printf '%s\n' "$name"
  done
}

apt_install_opts=(-y -q -o DPkg::Lock::Timeout=600 --no-install-recommends)

install_sys_pkgs() {
  local missing
  mapfile -t missing < <(missing_sys_pkgs)
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  run system-packages as_root apt-get -q -o DPkg::Lock::Timeout=600 update
  run system-packages as_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_install_opts[@]}" install "${missing[@]}"
  mapfile -t missing < <(missing_sys_pkgs)
  [ ${#missing[@]} -eq 0 ] || fail system-packages "still missing after install: ${missing[*]}"
}

# ---------------------------------------------------------------------------------------------
# The machine's mirror, read from its own apt sources: the first URI that serves the running
# release's main suite.

mirror_uri() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v want="$codename" '
      function flush(  u) {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" && uris != "" &&
            (" " suites " ") ~ ("[ \t]" want "[ \t]")) {
          split(uris, u, /[ \t]+/); print u[1]; found = 1; exit
        }
        types = suites = uris = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      match($0, /^[A-Za-z-]+:/) {
        key = tolower(substr($0, 1, RLENGTH - 1)); val = substr($0, RLENGTH + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", val)
        if (key == "types") types = val
        else if (key == "suites") suites = val
        else if (key == "uris") uris = val
        else if (key == "enabled") enabled = tolower(val)
      }
      END { if (!found) flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v want="$codename" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == want) { print $i; exit }
      }' "$f"
  done
}

keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# Private apt state for one suite: its own sources list, package lists and cache. PARTS is the
# sources.list.d to read besides the list ("-" for none).
apt_opts_for() {
  local dir=$1 parts=$2
  apt_opts=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o "Dir::Etc::sourceparts=$parts"
            -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
            -o Acquire::Languages=none)
  # Downloads land in the cache, which the unprivileged download user cannot enter.
  [ "$(id -u)" = 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  return 0
}

mirror=
find_mirror() {
  [ -n "$mirror" ] && return 0
  mirror=$(mirror_uri | head -n 1)
  [ -n "$mirror" ] || fail mirror "no apt source for '$codename' in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list"
  [ -r "$keyring" ] || fail mirror "$keyring is missing (package debian-archive-keyring)"
}

donor_dir=$cache/apt/$donor_suite
donor_ready=
donor_update() {
  [ -n "$donor_ready" ] && return 0
  find_mirror
  mkdir -p "$donor_dir/lists/partial" "$donor_dir/cache/archives/partial"
  cat >"$donor_dir/sources.list" <<EOF
deb [signed-by=$keyring] $mirror $donor_suite main
deb-src [signed-by=$keyring] $mirror $donor_suite main
EOF
  apt_opts_for "$donor_dir" -
  donor_opts=("${apt_opts[@]}")
  say "reading the $donor_suite package lists"
  run "apt-$donor_suite" apt-get "${donor_opts[@]}" -q --error-on=any update
  donor_ready=1
}

# Highest version of a source (src) or binary (bin) package in the donor suite.
donor_version() {
  local kind=$1 name=$2 v best=
  if [ "$kind" = src ]; then
    v=$(apt-cache "${donor_opts[@]}" showsrc --only-source "$name" 2>/dev/null | awk '/^Version:/ { print $2 }')
  else
    v=$(apt-cache "${donor_opts[@]}" madison "$name" 2>/dev/null |
        awk -F'|' '$3 ~ /Packages/ { gsub(/[ \t]/, "", $2); print $2 }')
  fi
  for v in $v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  [ -n "$best" ] || fail "$name" "package '$name' not found in $donor_suite"
  printf '%s\n' "$best"
}

# Upstream part of a Debian version: no epoch, no revision, no repack suffix.
upstream() {
  local v=${1#*:}
  v=${v%-*}
  v=${v%%+*}
  printf '%s\n' "${v%%~*}"
}

# ---------------------------------------------------------------------------------------------
# Step 2: the cached items. Each lives in NAME-VERSION with a stamp written last.

work=$cache/work

# fresh_step NAME DIR: clears DIR and the work folder for a step about to be (re)done.
fresh_step() {
  rm -rf "$2" "${work:?}/$1"
  mkdir -p "$2" "$work/$1"
  : >"$logs/$1.log"
}

# finish_step NAME WHAT DIR KEY: the stamp names what was installed and a file whose absence
# means the item was damaged since.
finish_step() {
  [ -e "$3/$4" ] || fail "$1" "$3/$4 is missing after the step"
  printf '%s\n%s\n' "$2" "$4" >"$3/$stamp_name"
  rm -rf "${work:?}/$1"
}

item_ok() {
  local key=''
  [ -f "$1/$stamp_name" ] || return 1
  { read -r _; read -r key; } <"$1/$stamp_name" || true
  [ -n "$key" ] && [ -e "$1/$key" ]
}

fetch_source() {   # STEP PACKAGE VERSION -> unpacked into $work/STEP/src
  local step=$1 pkg=$2 ver=$3
  run "$step" env -C "$work/$step" apt-get "${donor_opts[@]}" -q source --download-only "$pkg=$ver"
  run "$step" env -C "$work/$step" dpkg-source -x "$(cd "$work/$step" && ls ./*.dsc)" src
}

fetch_binary() {   # STEP PACKAGE VERSION -> extracted into $work/STEP/root
  local step=$1 pkg=$2 ver=$3
  run "$step" env -C "$work/$step" apt-get "${donor_opts[@]}" -q download "$pkg=$ver"
  run "$step" dpkg-deb -x "$(ls "$work/$step"/*.deb)" "$work/$step/root"
}

build_sdl3() {
  local dir=$1 ver=$2 src=$work/sdl3/src
  fetch_source sdl3 libsdl3 "$ver"
  run sdl3 cmake -S "$src" -B "$work/sdl3/build" -G Ninja \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$dir" -DCMAKE_INSTALL_LIBDIR=lib \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_INSTALL_DOCS=OFF
  run sdl3 cmake --build "$work/sdl3/build" -j "${KZV_JOBS:-$(nproc)}"
  run sdl3 cmake --install "$work/sdl3/build"
}

build_imgui() {
  local dir=$1 ver=$2 src=$work/imgui/src f
  fetch_source imgui imgui "$ver"
  mkdir -p "$dir/backends"
  for f in imgui.h imconfig.h imgui_internal.h imstb_rectpack.h imstb_textedit.h imstb_truetype.h \
           imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp LICENSE.txt; do
    run imgui cp "$src/$f" "$dir/$f"
  done
  run imgui cp "$src/backends/imgui_impl_vulkan.h" "$src/backends/imgui_impl_vulkan.cpp" "$dir/backends/"
}

build_vma() {
  local dir=$1 ver=$2
  fetch_binary vma libvulkan-memory-allocator-dev "$ver"
  mkdir -p "$dir/include"
  run vma cp "$work/vma/root/usr/include/vk_mem_alloc.h" "$dir/include/"
}

build_vulkan_headers() {
  local dir=$1 ver=$2
  # Headers only: the loader stays the system's.
  fetch_binary vulkan-headers libvulkan-dev "$ver"
  mkdir -p "$dir/include"
  run vulkan-headers cp -R "$work/vulkan-headers/root/usr/include/vulkan" \
    "$work/vulkan-headers/root/usr/include/vk_video" "$dir/include/"
}

# ensure_item NAME KIND PACKAGE MIN_UPSTREAM BUILDER KEY: sets item_dir to the item's folder.
ensure_item() {
  local name=$1 kind=$2 pkg=$3 min=$4 builder=$5 key=$6 ver up
  donor_update
  ver=$(donor_version "$kind" "$pkg")
  up=$(upstream "$ver")
  dpkg --compare-versions "$up" ge "$min" ||
    fail "$name" "$donor_suite has $pkg $ver, older than the $min this project needs"
  item_dir=$cache/$name-$up
  if ! item_ok "$item_dir"; then
    say "$name $up: preparing (log: $logs/$name.log)"
    local start=$SECONDS
    fresh_step "$name" "$item_dir"
    "$builder" "$item_dir" "$ver"
    finish_step "$name" "$pkg $ver" "$item_dir" "$key"
    say "$name $up: done in $((SECONDS - start)) s"
  fi
}

# ---------------------------------------------------------------------------------------------
# Step 3: software Vulkan for the tests.

mesa_version() { dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' mesa-vulkan-drivers 2>/dev/null | awk '$1 == "ii" { print $2 }'; }

install_mesa() {
  local cur
  cur=$(mesa_version)
  if [ -n "$cur" ] && dpkg --compare-versions "$cur" ge 25; then return 0; fi
  [ -n "$mesa_suite" ] || fail mesa "mesa-vulkan-drivers $cur is older than 25"
  find_mirror
  # The machine's own sources plus the backports suite, read into private lists: dependencies
  # resolve against the same archive the machine uses, and its apt state is never written.
  local dir=$cache/apt/$mesa_suite
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  {
    [ -f /etc/apt/sources.list ] && cat /etc/apt/sources.list
    echo "deb [signed-by=$keyring] $mirror $mesa_suite main"
  } >"$dir/sources.list"
  apt_opts_for "$dir" /etc/apt/sources.list.d
  : >"$logs/mesa.log"
  say "installing mesa-vulkan-drivers from $mesa_suite (log: $logs/mesa.log)"
  run mesa apt-get "${apt_opts[@]}" -q --error-on=any update
  run mesa as_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" "${apt_install_opts[@]}" \
    -t "$mesa_suite" install mesa-vulkan-drivers
  run mesa apt-get "${apt_opts[@]}" clean
  cur=$(mesa_version)
  dpkg --compare-versions "${cur:-0}" ge 25 || fail mesa "mesa-vulkan-drivers is ${cur:-missing} after the install"
}

# Sets lvp_icd and lvp_api from the installed driver, checked through the loader.
check_lavapipe() {
  lvp_icd=$(dpkg-query -L mesa-vulkan-drivers 2>/dev/null | grep -m 1 '/lvp_icd[^/]*\.json$' || true)
  if [ -z "$lvp_icd" ] || [ ! -f "$lvp_icd" ]; then
    fail lavapipe "mesa-vulkan-drivers has no lavapipe ICD file"
  fi
  : >"$logs/lavapipe.log"
  run lavapipe env VK_DRIVER_FILES="$lvp_icd" VK_ICD_FILENAMES="$lvp_icd" vulkaninfo --summary
  lvp_api=$(awk '/apiVersion/ { v = $NF } END { print v }' "$logs/lavapipe.log")
  dpkg --compare-versions "${lvp_api:-0}" ge 1.4 ||
    fail lavapipe "lavapipe reports Vulkan '${lvp_api:-nothing}', not 1.4 (log: $logs/lavapipe.log)"
}

# ---------------------------------------------------------------------------------------------

write_if_changed() {   # FILE: writes stdin to FILE unless FILE already holds the same text
  local tmp
  tmp=$(mktemp "$1.XXXXXX")
  cat >"$tmp"
  chmod 644 "$tmp"
  if cmp -s "$tmp" "$1"; then rm -f "$tmp"; else mv -f "$tmp" "$1"; fi
}

# A warm run: everything recorded by the last complete run is still in place.
warm() {
  [ -f "$deps_file" ] && [ -f "$state_file" ] || return 1
  local state_dirs='' state_mesa='' d
  # shellcheck source=/dev/null
  . "$state_file"
  for d in $state_dirs; do item_ok "$d" || return 1; done
  [ -n "$state_dirs" ] && [ "$state_mesa" = "$(mesa_version)" ]
}

mkdir -p "$cache" "$logs"
install_sys_pkgs
if warm; then
  printf '%s\n' "$deps_file"
  exit 0
fi

# Only one run fills the cache at a time; a second one waits and then finds it done.
exec 9>"$cache/lock"
if ! flock -n 9; then
  say "another run is filling the cache; waiting"
  flock 9
fi
if warm; then
  printf '%s\n' "$deps_file"
  exit 0
fi
mkdir -p "$logs" "$work"

ensure_item sdl3 src libsdl3 3.2 build_sdl3 lib/libSDL3.so.0
sdl3_dir=$item_dir
ensure_item imgui src imgui 1.90 build_imgui backends/imgui_impl_vulkan.cpp
imgui_dir=$item_dir
ensure_item vma bin libvulkan-memory-allocator-dev 3 build_vma include/vk_mem_alloc.h
vma_dir=$item_dir
ensure_item vulkan-headers bin libvulkan-dev 1.4 build_vulkan_headers include/vulkan/vulkan.h
vk_dir=$item_dir
install_mesa
check_lavapipe

up_of() { local n; n=$(basename "$1"); printf '%s\n' "${n#"$2"-}"; }

write_if_changed "$deps_file" <<EOF
# Written by tools/deps.sh: where the dependencies cached outside the repository are.
set(KZV_DEPS_CACHE "$cache")
set(KZV_SDL3_ROOT "$sdl3_dir")
set(KZV_SDL3_VERSION "$(up_of "$sdl3_dir" sdl3)")
set(KZV_IMGUI_ROOT "$imgui_dir")
set(KZV_IMGUI_VERSION "$(up_of "$imgui_dir" imgui)")
set(KZV_VMA_ROOT "$vma_dir")
set(KZV_VMA_VERSION "$(up_of "$vma_dir" vma)")
set(KZV_VULKAN_HEADERS_ROOT "$vk_dir")
set(KZV_VULKAN_HEADERS_VERSION "$(up_of "$vk_dir" vulkan-headers)")
set(KZV_LAVAPIPE_ICD "$lvp_icd")
set(KZV_LAVAPIPE_API_VERSION "$lvp_api")
EOF
write_if_changed "$state_file" <<EOF
state_dirs='$sdl3_dir $imgui_dir $vma_dir $vk_dir'
state_mesa='$(mesa_version)'
EOF
rmdir "$work" 2>/dev/null || true
say "ready: SDL3 $(up_of "$sdl3_dir" sdl3), ImGui $(up_of "$imgui_dir" imgui), VMA $(up_of "$vma_dir" vma), Vulkan headers $(up_of "$vk_dir" vulkan-headers), lavapipe Vulkan $lvp_api"
printf '%s\n' "$deps_file"
