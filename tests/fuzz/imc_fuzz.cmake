# libFuzzer targets of the GPU compiler (clang only; tools/fuzz.sh builds
# and runs every *_fuzz_* target): option texts, structure generation,
# child output into lines, and the formatting engine. Its sources are
# compiled once more with coverage and sanitizers.
if(VX_FUZZ)
  set(_imc_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  add_library(imc_fuzz_objs OBJECT ${VXIMC_SOURCES})
  target_link_libraries(imc_fuzz_objs PUBLIC vxinterface)
  target_include_directories(imc_fuzz_objs PUBLIC ${CMAKE_SOURCE_DIR}/src/vximc)
  target_compile_options(imc_fuzz_objs PRIVATE ${_imc_fuzz_flags})
  foreach(_t options structures lines format)
    add_executable(imc_fuzz_${_t} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_imc_${_t}.cpp $<TARGET_OBJECTS:imc_fuzz_objs>)
    target_compile_options(imc_fuzz_${_t} PRIVATE ${_imc_fuzz_flags})
    target_link_options(imc_fuzz_${_t} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(imc_fuzz_${_t} PRIVATE imc_fuzz_objs vximc_msgcat vxhost vxinterface)
  endforeach()
endif()
