# Dependencies. System packages are found directly; the ones built or extracted into the deps
# cache by tools/deps.sh are described by the file it writes (KZV_DEPS_FILE). Without
# -DKZV_DEPS_FILE the file is looked for where tools/deps.sh writes it.
#
# Targets: kzv::sdl3 kzv::imgui kzv::vma kzv::vulkan kzv::zstd kzv::opus kzv::vpx kzv::xxhash
# kzv::lz4 kzv::stb kzv::dbus, and kzv::deps that links them all; kzv::spirv_tools (the shader store, tests).
# Their include folders are SYSTEM so that warnings in code that is not ours never break a -Werror build.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(KZV_DEPS_FILE "" CACHE FILEPATH "CMake file written by tools/deps.sh that describes the deps cache")

function(kzv_deps_fail what)
  message(FATAL_ERROR "kzv dependencies: ${what}.\n"
    "Run 'bash tools/deps.sh': it installs the missing packages, fills the deps cache and prints "
    "the file to pass as -DKZV_DEPS_FILE ('bash tools/dev.sh test' does all of it).")
endfunction()

if(KZV_DEPS_FILE)
  set(_kzv_deps_file "${KZV_DEPS_FILE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_kzv_deps_file "$ENV{XDG_CACHE_HOME}/kzv-deps/deps.cmake")
else()
  set(_kzv_deps_file "$ENV{HOME}/.cache/kzv-deps/deps.cmake")
endif()
if(NOT EXISTS "${_kzv_deps_file}")
  kzv_deps_fail("the deps file '${_kzv_deps_file}' does not exist")
endif()
include("${_kzv_deps_file}")

foreach(_kzv_var KZV_SDL3_ROOT KZV_IMGUI_ROOT KZV_VMA_ROOT KZV_VULKAN_HEADERS_ROOT)
  if(NOT DEFINED ${_kzv_var})
    kzv_deps_fail("${_kzv_deps_file} does not set ${_kzv_var}")
  endif()
endforeach()

set(_kzv_imgui_sources
  ${KZV_IMGUI_ROOT}/imgui.cpp ${KZV_IMGUI_ROOT}/imgui_draw.cpp ${KZV_IMGUI_ROOT}/imgui_tables.cpp
  ${KZV_IMGUI_ROOT}/imgui_widgets.cpp ${KZV_IMGUI_ROOT}/imgui_demo.cpp
  ${KZV_IMGUI_ROOT}/backends/imgui_impl_vulkan.cpp)
foreach(_kzv_file
    ${KZV_SDL3_ROOT}/include/SDL3/SDL.h ${KZV_SDL3_ROOT}/lib/libSDL3.so.0
    ${KZV_IMGUI_ROOT}/imgui.h ${KZV_IMGUI_ROOT}/backends/imgui_impl_vulkan.h ${_kzv_imgui_sources}
    ${KZV_VMA_ROOT}/include/vk_mem_alloc.h
    ${KZV_VULKAN_HEADERS_ROOT}/include/vulkan/vulkan.h)
  if(NOT EXISTS "${_kzv_file}")
    kzv_deps_fail("'${_kzv_file}' is missing from the deps cache")
  endif()
endforeach()

# SDL3, built from source into the cache. The build tree's RPATH points at its folder.
add_library(kzv::sdl3 SHARED IMPORTED GLOBAL)
set_target_properties(kzv::sdl3 PROPERTIES
  IMPORTED_LOCATION "${KZV_SDL3_ROOT}/lib/libSDL3.so.0"
  IMPORTED_SONAME "libSDL3.so.0"
  INTERFACE_INCLUDE_DIRECTORIES "${KZV_SDL3_ROOT}/include")

# Vulkan: the cache's 1.4 headers ahead of the system's, the system's loader. Entry points
# newer than the system loader must be fetched with vkGet*ProcAddr, never linked directly.
find_library(KZV_VULKAN_LIBRARY NAMES vulkan)
if(NOT KZV_VULKAN_LIBRARY)
  kzv_deps_fail("libvulkan (package libvulkan-dev) was not found")
endif()
add_library(kzv_vulkan INTERFACE)
target_include_directories(kzv_vulkan SYSTEM BEFORE INTERFACE ${KZV_VULKAN_HEADERS_ROOT}/include)
target_link_libraries(kzv_vulkan INTERFACE ${KZV_VULKAN_LIBRARY})
add_library(kzv::vulkan ALIAS kzv_vulkan)

# Vulkan Memory Allocator: header only, with its implementation compiled once here.
add_library(kzv_vma STATIC ${CMAKE_SOURCE_DIR}/tools/deps/vma_impl.cpp)
target_include_directories(kzv_vma SYSTEM PUBLIC ${KZV_VMA_ROOT}/include)
target_link_libraries(kzv_vma PUBLIC kzv::vulkan)
add_library(kzv::vma ALIAS kzv_vma)

# Dear ImGui core and its Vulkan back end. The back end loads its Vulkan entry points through
# ImGui_ImplVulkan_LoadFunctions, so it does not depend on what the system loader exports.
add_library(kzv_imgui STATIC ${_kzv_imgui_sources})
target_include_directories(kzv_imgui SYSTEM PUBLIC ${KZV_IMGUI_ROOT} ${KZV_IMGUI_ROOT}/backends)
target_compile_definitions(kzv_imgui PRIVATE IMGUI_IMPL_VULKAN_NO_PROTOTYPES)
target_compile_options(kzv_imgui PRIVATE -w)
target_link_libraries(kzv_imgui PUBLIC kzv::vulkan)
add_library(kzv::imgui ALIAS kzv_imgui)

# System libraries.
foreach(_kzv_pair zstd:libzstd opus:opus vpx:vpx xxhash:libxxhash lz4:liblz4)
  string(REPLACE ":" ";" _kzv_pair ${_kzv_pair})
  list(GET _kzv_pair 0 _kzv_name)
  list(GET _kzv_pair 1 _kzv_module)
  string(TOUPPER ${_kzv_name} _kzv_upper)
  pkg_check_modules(KZV_${_kzv_upper} QUIET IMPORTED_TARGET GLOBAL ${_kzv_module})
  if(NOT KZV_${_kzv_upper}_FOUND)
    kzv_deps_fail("the system library '${_kzv_module}' was not found by pkg-config")
  endif()
  add_library(kzv::${_kzv_name} ALIAS PkgConfig::KZV_${_kzv_upper})
endforeach()

# D-Bus, for the Bluetooth LE controllers (BlueZ is reached over the system bus).
pkg_check_modules(KZV_DBUS QUIET IMPORTED_TARGET GLOBAL dbus-1)
if(NOT KZV_DBUS_FOUND)
  kzv_deps_fail("the system library 'dbus-1' (package libdbus-1-dev) was not found by pkg-config")
endif()
add_library(kzv::dbus ALIAS PkgConfig::KZV_DBUS)

if(NOT EXISTS /usr/include/stb/stb_image.h)
  kzv_deps_fail("the stb headers (package libstb-dev) are missing")
endif()
add_library(kzv_stb INTERFACE)
target_include_directories(kzv_stb SYSTEM INTERFACE /usr/include/stb)
add_library(kzv::stb ALIAS kzv_stb)

# SPIR-V Tools (Debian's spirv-tools, static): the validator. The shader store judges every module
# with it before a driver sees one; the tests and fuzz targets of the SPIR-V rewrites judge their
# results.
find_library(KZV_SPIRV_TOOLS_LIBRARY NAMES libSPIRV-Tools.a SPIRV-Tools)
if(NOT KZV_SPIRV_TOOLS_LIBRARY OR NOT EXISTS /usr/include/spirv-tools/libspirv.h)
  kzv_deps_fail("SPIR-V Tools (package spirv-tools) were not found")
endif()
add_library(kzv_spirv_tools INTERFACE)
target_link_libraries(kzv_spirv_tools INTERFACE ${KZV_SPIRV_TOOLS_LIBRARY})
add_library(kzv::spirv_tools ALIAS kzv_spirv_tools)
# Its optimiser, when the package ships it: the benchmark of the SPIR-V rewrites compares with it.
find_library(KZV_SPIRV_TOOLS_OPT_LIBRARY NAMES libSPIRV-Tools-opt.a SPIRV-Tools-opt)
if(KZV_SPIRV_TOOLS_OPT_LIBRARY AND EXISTS /usr/include/spirv-tools/optimizer.hpp)
  add_library(kzv_spirv_tools_opt INTERFACE)
  target_link_libraries(kzv_spirv_tools_opt INTERFACE ${KZV_SPIRV_TOOLS_OPT_LIBRARY} kzv_spirv_tools)
  target_compile_definitions(kzv_spirv_tools_opt INTERFACE KZV_HAVE_SPIRV_OPT=1)
  add_library(kzv::spirv_tools_opt ALIAS kzv_spirv_tools_opt)
endif()

# The software Vulkan driver for tests, as an environment for set_tests_properties.
set(KZV_VULKAN_TEST_ENV)
if(KZV_LAVAPIPE_ICD)
  set(KZV_VULKAN_TEST_ENV "VK_DRIVER_FILES=${KZV_LAVAPIPE_ICD}" "VK_ICD_FILENAMES=${KZV_LAVAPIPE_ICD}")
endif()

add_library(kzv_deps INTERFACE)
target_link_libraries(kzv_deps INTERFACE
  kzv::sdl3 kzv::imgui kzv::vma kzv::vulkan kzv::zstd kzv::opus kzv::vpx kzv::xxhash kzv::lz4
  kzv::stb)
add_library(kzv::deps ALIAS kzv_deps)
