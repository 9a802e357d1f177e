# libFuzzer targets of the host-support text library (clang only):
#   CC=clang CXX=clang++ cmake -DVX_FUZZ=ON ...   or   tools/fuzz.sh <seconds>
# The text sources, and the kernel-text case mapping the comparisons fold
# through, are compiled once more with coverage and sanitizers; the rest of
# the host-support library comes from vxhost.
if(VX_FUZZ)
  set(_vx_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  add_library(text_fuzz_objs OBJECT ${VX_TEXT_HOSTCM_SOURCES} ${VX_TEXT_VXEXT_SOURCES} ${VX_TEXT_CASE_SOURCES})
  target_link_libraries(text_fuzz_objs PUBLIC vxinterface)
  target_compile_options(text_fuzz_objs PRIVATE ${_vx_fuzz_flags})
  foreach(_t decoders legal convert modified normcompare case)
    add_executable(text_fuzz_${_t} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${_t}.c $<TARGET_OBJECTS:text_fuzz_objs>)
    target_compile_options(text_fuzz_${_t} PRIVATE -fsanitize=fuzzer,address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    target_link_options(text_fuzz_${_t} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(text_fuzz_${_t} PRIVATE vxhost vxinterface)
  endforeach()
endif()
