# One build target per component folder. Each folder's CMakeLists.txt calls
#   kzv_component(USES <folders> LINKS <libraries>)
# which compiles the folder's own sources into an object library named after its path
# (core/base -> kzv_core_base). USES names the folders whose headers it may include (its own
# folder is always allowed); LINKS the libraries it links, third-party ones among them.
# Configuration fails when a file includes a header of a folder it did not declare, or a
# third-party header (Vulkan, VMA, ImGui, SDL3, ...) of a library it does not link, so a folder
# can reach only what it declares. The program and the test binaries link every component
# directly, so that objects which only register themselves are never dropped.

# Third-party headers and the library a folder must link to include them.
set(KZV_HEADER_OWNERS
  "vulkan/=kzv::vulkan" "vk_mem_alloc=kzv::vma" "imgui=kzv::imgui" "SDL3/=kzv::sdl3"
  "zstd=kzv::zstd" "opus=kzv::opus" "vpx/=kzv::vpx" "xxhash=kzv::xxhash" "lz4=kzv::lz4"
  "stb_=kzv::stb" "dbus/=kzv::dbus" "spirv-tools/=kzv::spirv_tools")

# Folders of the tree that hold components' headers: an include "a/b/name.h" names folder a/b.
function(_kzv_check_includes dir uses links)
  file(GLOB files ${dir}/*.cpp ${dir}/*.c ${dir}/*.h ${dir}/*.S)
  file(RELATIVE_PATH self ${CMAKE_SOURCE_DIR} ${dir})
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(inc ${CMAKE_MATCH_1})
        if(inc MATCHES "^(.+)/[^/]+$")
          set(folder ${CMAKE_MATCH_1})
          if(NOT folder STREQUAL self AND NOT folder IN_LIST uses AND EXISTS ${CMAKE_SOURCE_DIR}/${inc})
            message(FATAL_ERROR "${rel} includes \"${inc}\", but ${self} does not declare ${folder} in its kzv_component(USES ...)")
          endif()
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(inc ${CMAKE_MATCH_1})
        foreach(pair ${KZV_HEADER_OWNERS})
          string(REPLACE "=" ";" pair ${pair})
          list(GET pair 0 prefix)
          list(GET pair 1 lib)
          string(FIND "${inc}" "${prefix}" at)
          if(at EQUAL 0 AND NOT lib IN_LIST links)
            message(FATAL_ERROR "${rel} includes <${inc}>, but ${self} does not link ${lib} in its kzv_component(LINKS ...)")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
endfunction()

function(kzv_component)
  cmake_parse_arguments(C "" "" "USES;LINKS" ${ARGN})
  file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "kzv_${path}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  list(REMOVE_ITEM sources ${KZV_COMPONENT_EXCLUDE})
  foreach(u ${C_USES})
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${u})
      message(FATAL_ERROR "${path}: kzv_component(USES ${u}): no such folder")
    endif()
  endforeach()
  _kzv_check_includes(${CMAKE_CURRENT_SOURCE_DIR} "${C_USES}" "${C_LINKS}")
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC _GNU_SOURCE)
  target_link_libraries(${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS} ${C_LINKS})
  set_property(GLOBAL APPEND PROPERTY KZV_COMPONENTS ${name})
endfunction()
