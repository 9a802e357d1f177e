# libFuzzer target of the stand-in table library's decoder (clang only;
# tools/fuzz.sh builds every *_fuzz_* target): any bytes as a blob, and
# tables written by the blob writer, checked cell by cell. The decoder
# and the writer are compiled once more with coverage and sanitizers.
if(VX_FUZZ)
  add_executable(ktb_fuzz_decode ${CMAKE_SOURCE_DIR}/fuzz/fuzz_ktb_decode.c
    ${CMAKE_SOURCE_DIR}/platform/vxktb/ktb_decode.c ${CMAKE_SOURCE_DIR}/platform/vxktb/ktb_table.c
    ${CMAKE_SOURCE_DIR}/platform/ktbblob/ktb_writer.c)
  target_include_directories(ktb_fuzz_decode PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxktb ${CMAKE_SOURCE_DIR}/platform/ktbblob)
  target_compile_options(ktb_fuzz_decode PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -g)
  target_link_options(ktb_fuzz_decode PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(ktb_fuzz_decode PRIVATE vxinterface)
endif()
