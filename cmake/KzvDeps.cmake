# Dependencies. System packages are found directly; the ones built or extracted into the
# deps cache by tools/deps.sh are described by the file it writes (KZV_DEPS_FILE).
find_package(Threads REQUIRED)

add_library(kzv_deps INTERFACE)
add_library(kzv::deps ALIAS kzv_deps)
