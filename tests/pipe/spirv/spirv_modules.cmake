# Small shaders compiled at build time into <build>/spirv-modules/<name>-<env>.spv, for the tests
# of the SPIR-V rewrites (test_pipe) and the seeds of fuzz_spirv_patch.
find_program(KZV_GLSLANG_PROGRAM glslangValidator REQUIRED)
set(KZV_SPIRV_MODULE_DIR ${CMAKE_BINARY_DIR}/spirv-modules)
set(spirv_module_list
  two_colours.frag:vulkan1.0 two_colours.frag:vulkan1.3 input1.frag:vulkan1.0
  early_return.frag:vulkan1.0 early_return.frag:vulkan1.3 int_output.frag:vulkan1.0
  plain.vert:vulkan1.0 cull_unused.vert:vulkan1.0 cull_used.vert:vulkan1.0
  interlock.frag:vulkan1.0 shared_wrap.comp:vulkan1.0 shared_plain.comp:vulkan1.0
  shared_floats.comp:vulkan1.0
  subgroup.comp:vulkan1.1
  screen.vert:vulkan1.0 attr.vert:vulkan1.0 alpha_ramp.frag:vulkan1.0 dual_source.frag:vulkan1.0
  reads_extra.frag:vulkan1.0 int_ramp.frag:vulkan1.0 bits_out.frag:vulkan1.0 green.frag:vulkan1.0
  first.comp:vulkan1.0 halves.mesh:vulkan1.2 two_groups.task:vulkan1.2)
set(spirv_modules)
foreach(pair ${spirv_module_list})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 src)
  list(GET pair 1 env)
  string(REPLACE "." "_" stem ${src})
  set(out ${KZV_SPIRV_MODULE_DIR}/${stem}-${env}.spv)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KZV_SPIRV_MODULE_DIR}
    COMMAND ${KZV_GLSLANG_PROGRAM} -V --quiet --target-env ${env} -o ${out} ${CMAKE_CURRENT_LIST_DIR}/glsl/${src}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl/${src}
    COMMENT "SPIR-V test module ${stem}-${env}")
  list(APPEND spirv_modules ${out})
endforeach()
add_custom_target(kzv_spirv_modules ALL DEPENDS ${spirv_modules})
set_property(GLOBAL PROPERTY KZV_SPIRV_MODULES ${spirv_modules})
add_dependencies(test_pipe kzv_spirv_modules)
target_compile_definitions(test_pipe PRIVATE KZV_SPIRV_MODULE_DIR="${KZV_SPIRV_MODULE_DIR}")
target_link_libraries(test_pipe PRIVATE kzv::spirv_tools)
