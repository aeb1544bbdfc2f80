# Dependencies. System packages are found directly; the ones built or extracted into the
# deps cache by tools/deps.sh are described by the file it writes (KZV_DEPS_FILE).
find_package(Threads REQUIRED)

add_library(kzv_deps INTERFACE)
add_library(kzv::deps ALIAS kzv_deps)

# LZ4 block decoding of the game's modules.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
target_link_libraries(kzv_deps INTERFACE PkgConfig::LZ4)
