# libFuzzer targets of the client API (clang only; tools/fuzz.sh picks up
# every *_fuzz_* executable): the option strings against a reading of
# their grammar, and what the client reads of the server's messages
# (responses, data requests, the upload) through a scripted protocol
# instance. The client's sources are compiled once more with coverage and
# sanitizers; the exchange target starts the client on the stand-in
# kernel of the build's lib directory.
if(VX_FUZZ)
  set(_kiv_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  get_target_property(_kiv_fuzz_sources vxkiv SOURCES)
  add_library(kiv_fuzz_objs OBJECT ${_kiv_fuzz_sources})
  target_include_directories(kiv_fuzz_objs PUBLIC ${CMAKE_SOURCE_DIR}/src/vxkiv)
  target_link_libraries(kiv_fuzz_objs PUBLIC vxinterface)
  target_compile_options(kiv_fuzz_objs PRIVATE ${_kiv_fuzz_flags})

  # the scripted protocol instance, first on the kernel's search path
  vx_add_module(kivfuzz_vxkal SOURCES ${CMAKE_SOURCE_DIR}/fuzz/fuzz_kiv_script.cpp LIBS kalcodec OUTPUT_NAME vxkal)
  set_target_properties(kivfuzz_vxkal PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/kivfuzz)
  target_include_directories(kivfuzz_vxkal PRIVATE ${CMAKE_SOURCE_DIR}/platform/common ${CMAKE_SOURCE_DIR}/fuzz)

  add_executable(kiv_fuzz_options ${CMAKE_SOURCE_DIR}/fuzz/fuzz_kiv_options.cpp $<TARGET_OBJECTS:kiv_fuzz_objs>)
  add_executable(kiv_fuzz_exchange ${CMAKE_SOURCE_DIR}/fuzz/fuzz_kiv_exchange.cpp $<TARGET_OBJECTS:kiv_fuzz_objs>
    ${CMAKE_SOURCE_DIR}/platform/vxkal/kal_codec.c)
  target_compile_definitions(kiv_fuzz_exchange PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
  target_include_directories(kiv_fuzz_exchange PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxkal ${CMAKE_SOURCE_DIR}/platform/vxmk)
  add_dependencies(kiv_fuzz_exchange kivfuzz_vxkal vxmk vxnls vxnlsudb log4qor vxktb vxeavl vxezx vxstring vxioe
    vxidring)
  foreach(_t kiv_fuzz_options kiv_fuzz_exchange)
    target_compile_options(${_t} PRIVATE ${_kiv_fuzz_flags})
    target_link_options(${_t} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${_t} PRIVATE kiv_fuzz_objs vxkiv_msgcat vxhost vxinterface ${CMAKE_DL_LIBS} Threads::Threads m)
  endforeach()
endif()
