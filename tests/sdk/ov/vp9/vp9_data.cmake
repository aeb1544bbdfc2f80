# The movie decoder's test streams, written at build time into <build>/vp9-data: VP9 IVF files
# made by vpxenc from make_pictures.py's pictures, and vpxdec's planes of the small ones as the
# expected pictures (.i420).
#   s64     64 x 64, 4 frames          odd     63 x 35, 3 frames (odd sizes)
#   s720    1280 x 720, 4 frames       s1440   2560 x 1440, 3 frames (benchmarks, wide reads)
#   s444    64 x 64 4:4:4 (profile 1), 2 frames: pictures the decoder must refuse
find_program(KZV_VPXENC vpxenc REQUIRED)
find_program(KZV_VPXDEC vpxdec REQUIRED)
set(KZV_VP9_DATA_DIR ${CMAKE_BINARY_DIR}/vp9-data CACHE INTERNAL "the movie decoder's test streams")
set(_vp9_gen ${CMAKE_CURRENT_LIST_DIR}/make_pictures.py)
set(_vp9_out)
foreach(row "s64;64;64;4;i420" "odd;63;35;3;i420" "s720;1280;720;4;i420" "s1440;2560;1440;3;i420"
            "s444;64;64;2;i444")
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
  list(APPEND _vp9_out ${outs})
endforeach()
add_custom_target(kzv_vp9_data ALL DEPENDS ${_vp9_out})
