# libFuzzer target of the client's Base64 codec (clang only; tools/fuzz.sh
# builds every *_fuzz_* target). The codec is compiled once more with
# coverage and sanitizers; it needs nothing else of the client.
if(VX_FUZZ)
  set(_kiv_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  add_executable(kiv_fuzz_base64 ${CMAKE_SOURCE_DIR}/fuzz/fuzz_base64.c ${CMAKE_SOURCE_DIR}/src/vxkiv/kiv_base64.c)
  target_include_directories(kiv_fuzz_base64 PRIVATE ${CMAKE_SOURCE_DIR}/src/vxkiv)
  target_compile_options(kiv_fuzz_base64 PRIVATE ${_kiv_fuzz_flags})
  target_link_options(kiv_fuzz_base64 PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(kiv_fuzz_base64 PRIVATE vxinterface Threads::Threads)
endif()
