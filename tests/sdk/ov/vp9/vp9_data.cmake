# The movie decoder's test streams, written at build time into <build>/vp9-data: VP9 IVF files
# made by vpxenc from make_pictures.py's pictures, and vpxdec's planes of the small ones as the
# expected pictures (.i420).
#   s64     64 x 64, 4 frames          odd     63 x 35, 3 frames (odd sizes)
#   narrow  50 x 18, 3 frames (chroma rows of 25 pairs: not a multiple of 16)
#   s720    1280 x 720, 4 frames
#   s444    64 x 64 4:4:4 (profile 1), 2 frames: pictures the decoder must refuse
# and for the benchmarks only (target kzv_vp9_bench_data), long enough that starting a decoder
# does not dominate:
#   b720    1280 x 720, 60 frames      b1440   2560 x 1440, 30 frames
find_program(KZV_VPXENC vpxenc REQUIRED)
find_program(KZV_VPXDEC vpxdec REQUIRED)
set(KZV_VP9_DATA_DIR ${CMAKE_BINARY_DIR}/vp9-data CACHE INTERNAL "the movie decoder's test streams")
set(_vp9_gen ${CMAKE_CURRENT_LIST_DIR}/make_pictures.py)

# Adds the commands that write the streams of the rows ("name;width;height;frames;i420|i444") and
# appends their outputs to the list named by out_var.
function(kzv_vp9_streams out_var)
  set(outs_all ${${out_var}})
  foreach(row ${ARGN})
    string(REPLACE "," ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 w)
    list(GET row 2 h)
    list(GET row 3 n)
    list(GET row 4 fmt)
    set(extra)
    if(fmt STREQUAL "i444")
      set(extra --profile=1)
    endif()
    set(outs ${KZV_VP9_DATA_DIR}/${name}.ivf)
    set(ref)
    if(w LESS 100)
      list(APPEND outs ${KZV_VP9_DATA_DIR}/${name}.i420)
      if(fmt STREQUAL "i420")
        set(ref COMMAND ${KZV_VPXDEC} --i420 --rawvideo -o ${KZV_VP9_DATA_DIR}/${name}.i420 ${KZV_VP9_DATA_DIR}/${name}.ivf)
      else()
        set(ref COMMAND ${CMAKE_COMMAND} -E touch ${KZV_VP9_DATA_DIR}/${name}.i420)
      endif()
    endif()
    add_custom_command(OUTPUT ${outs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KZV_VP9_DATA_DIR}
      COMMAND Python3::Interpreter ${_vp9_gen} ${w} ${h} ${n} ${fmt} ${KZV_VP9_DATA_DIR}/${name}.yuv
      COMMAND ${KZV_VPXENC} --codec=vp9 --${fmt} ${extra} -w ${w} -h ${h} --ivf --passes=1 --good --cpu-used=8
              --limit=${n} -q -o ${KZV_VP9_DATA_DIR}/${name}.ivf ${KZV_VP9_DATA_DIR}/${name}.yuv
      ${ref}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${KZV_VP9_DATA_DIR}/${name}.yuv
      DEPENDS ${_vp9_gen}
      COMMENT "VP9 test stream ${name}")
    list(APPEND outs_all ${outs})
  endforeach()
  set(${out_var} ${outs_all} PARENT_SCOPE)
endfunction()

set(_vp9_out)
kzv_vp9_streams(_vp9_out "s64,64,64,4,i420" "odd,63,35,3,i420" "narrow,50,18,3,i420" "s720,1280,720,4,i420"
                "s444,64,64,2,i444")
add_custom_target(kzv_vp9_data ALL DEPENDS ${_vp9_out})
set(_vp9_bench_out)
kzv_vp9_streams(_vp9_bench_out "b720,1280,720,60,i420" "b1440,2560,1440,30,i420")
add_custom_target(kzv_vp9_bench_data DEPENDS ${_vp9_bench_out})
