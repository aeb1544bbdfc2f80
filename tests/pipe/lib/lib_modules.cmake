# The library tests' shaders, compiled at build time into <build>/lib-modules/<name>.spv.
find_program(KZV_GLSLANG_PROGRAM glslangValidator REQUIRED)
set(KZV_LIB_MODULES ${CMAKE_BINARY_DIR}/lib-modules)
set(lib_module_outputs)
foreach(m corners.vert shade.frag)
  add_custom_command(OUTPUT ${KZV_LIB_MODULES}/${m}.spv
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KZV_LIB_MODULES}
    COMMAND ${KZV_GLSLANG_PROGRAM} -V --quiet -o ${KZV_LIB_MODULES}/${m}.spv ${CMAKE_CURRENT_LIST_DIR}/glsl/${m}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/${m}
    COMMENT "SPIR-V test module ${m}")
  list(APPEND lib_module_outputs ${KZV_LIB_MODULES}/${m}.spv)
endforeach()
add_custom_target(kzv_lib_modules ALL DEPENDS ${lib_module_outputs})
add_dependencies(test_pipe kzv_lib_modules)
target_compile_definitions(test_pipe PRIVATE KZV_LIB_MODULES="${KZV_LIB_MODULES}")
