# libFuzzer target of the client-protocol stand-in's frame reassembly
# (clang only; tools/fuzz.sh picks up every *_fuzz_* executable): the loop
# the reader thread runs over the socket's bytes, fed whole and in chunks,
# against a reference reading of the frame format. The reassembly and the
# codec's header reading are compiled with coverage and sanitizers.
if(VX_FUZZ)
  add_executable(kal_fuzz_frames ${CMAKE_SOURCE_DIR}/fuzz/fuzz_kal_frames.c
    ${CMAKE_SOURCE_DIR}/platform/vxkal/kal_frames.c ${CMAKE_SOURCE_DIR}/platform/vxkal/kal_codec.c)
  target_include_directories(kal_fuzz_frames PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxkal)
  target_compile_options(kal_fuzz_frames PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_link_options(kal_fuzz_frames PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(kal_fuzz_frames PRIVATE vxinterface)
endif()
