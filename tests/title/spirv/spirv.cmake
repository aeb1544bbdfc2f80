# The title's prepared shaders (<build>/title/spirv, where the shader store looks in the game
# folder) and its shader programs with their manifest (<build>/title-gen/spirv): title_spirv.py
# compiles the GLSL of tests/title/glsl/ and writes both from its table (programs.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KZV_GLSLANG_PROGRAM glslangValidator REQUIRED)
set(KZV_TITLE_SPIRV_DIR ${KZV_TITLE_DIR}/spirv CACHE INTERNAL "")
set(KZV_TITLE_SPIRV_GEN ${CMAKE_BINARY_DIR}/title-gen/spirv CACHE INTERNAL "")
file(GLOB_RECURSE title_glsl CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../glsl/*)
add_custom_command(OUTPUT ${KZV_TITLE_SPIRV_GEN}/programs.tsv ${KZV_TITLE_SPIRV_GEN}/title_programs.h
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/title_spirv.py --glslang ${KZV_GLSLANG_PROGRAM}
          --glsl ${CMAKE_CURRENT_LIST_DIR}/../glsl --out ${KZV_TITLE_SPIRV_DIR} --gen ${KZV_TITLE_SPIRV_GEN}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/title_spirv.py ${CMAKE_CURRENT_LIST_DIR}/programs.py ${title_glsl}
  COMMENT "Writing the test title's prepared shaders")
add_custom_target(kzv_title_spirv ALL DEPENDS ${KZV_TITLE_SPIRV_GEN}/programs.tsv ${KZV_TITLE_SPIRV_GEN}/title_programs.h)
add_dependencies(kzv_title kzv_title_spirv)

# The pipeline tests load every program from the title's folder (tests/pipe/title/).
if(TARGET test_pipe)
  add_dependencies(test_pipe kzv_title_spirv)
  target_include_directories(test_pipe PRIVATE ${KZV_TITLE_SPIRV_GEN})
  target_compile_definitions(test_pipe PRIVATE KZV_TITLE_SPIRV_DIR="${KZV_TITLE_SPIRV_DIR}"
                                             KZV_TITLE_SPIRV_GEN="${KZV_TITLE_SPIRV_GEN}")
endif()

# The motion-vector tests patch the title's vertex shaders and judge the results with the validator.
if(TARGET test_present)
  add_dependencies(test_present kzv_title_spirv)
  target_link_libraries(test_present PRIVATE kzv::spirv_tools)
  target_compile_definitions(test_present PRIVATE KZV_TITLE_SPIRV_DIR="${KZV_TITLE_SPIRV_DIR}")
endif()
