# The prepared-shader store's test modules: small GLSL programs compiled to SPIR-V at build time
# into <build>/store-modules/<name>.spv, beside their reflection files in the source tree.
find_program(KZV_GLSLANG_PROGRAM glslangValidator REQUIRED)
set(KZV_STORE_MODULES ${CMAKE_BINARY_DIR}/store-modules CACHE INTERNAL "")
set(KZV_STORE_MODULE_SRC ${CMAKE_CURRENT_LIST_DIR}/modules CACHE INTERNAL "")
set(store_module_outputs)
foreach(m io.vert tex.frag store.comp ints.vert ints.frag consts.comp consts.frag images.comp call.comp
          formats.comp covers.frag shadow.comp)
  add_custom_command(OUTPUT ${KZV_STORE_MODULES}/${m}.spv
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KZV_STORE_MODULES}
    COMMAND ${KZV_GLSLANG_PROGRAM} -V --quiet -o ${KZV_STORE_MODULES}/${m}.spv ${KZV_STORE_MODULE_SRC}/${m}
    DEPENDS ${KZV_STORE_MODULE_SRC}/${m}
    COMMENT "SPIR-V test module ${m}")
  list(APPEND store_module_outputs ${KZV_STORE_MODULES}/${m}.spv)
endforeach()
add_custom_target(kzv_store_modules ALL DEPENDS ${store_module_outputs})
add_dependencies(test_pipe kzv_store_modules)
target_compile_definitions(test_pipe PRIVATE KZV_STORE_MODULES="${KZV_STORE_MODULES}"
                                             KZV_STORE_MODULE_SRC="${KZV_STORE_MODULE_SRC}")
