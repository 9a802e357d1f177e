# libFuzzer targets of the socket appender's layers and the XML stand-in
# (clang only; tools/fuzz.sh picks up every *_fuzz_* executable): framing
# over fuzzed streams and chunkings, the option dictionaries, the XML
# parser through its stream callbacks.
if(VX_FUZZ)
  set(_vx_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  set(_vx_fuzz_link -fsanitize=fuzzer,address,undefined)
  add_library(appender_fuzz_objs OBJECT
    ${CMAKE_SOURCE_DIR}/src/vxcommon/sa_io.c
    ${CMAKE_SOURCE_DIR}/src/vxcommon/sa_results.c
    ${CMAKE_SOURCE_DIR}/src/vxcommon/record.c)
  target_include_directories(appender_fuzz_objs PUBLIC ${CMAKE_SOURCE_DIR}/src/vxcommon)
  target_link_libraries(appender_fuzz_objs PUBLIC vxinterface)
  target_compile_options(appender_fuzz_objs PRIVATE ${_vx_fuzz_flags})
  foreach(_t framing options)
    add_executable(appender_fuzz_${_t} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${_t}.c $<TARGET_OBJECTS:appender_fuzz_objs>)
    target_include_directories(appender_fuzz_${_t} PRIVATE ${CMAKE_SOURCE_DIR}/src/vxcommon)
    target_compile_options(appender_fuzz_${_t} PRIVATE ${_vx_fuzz_flags})
    target_link_options(appender_fuzz_${_t} PRIVATE ${_vx_fuzz_link})
    target_link_libraries(appender_fuzz_${_t} PRIVATE vxhost vxinterface)
  endforeach()

  find_package(EXPAT REQUIRED)
  add_executable(vxexml_fuzz_parse ${CMAKE_SOURCE_DIR}/fuzz/fuzz_xml.cpp ${CMAKE_SOURCE_DIR}/platform/vxexml/exml.cpp)
  target_include_directories(vxexml_fuzz_parse PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxexml ${CMAKE_SOURCE_DIR}/platform/common)
  target_compile_options(vxexml_fuzz_parse PRIVATE ${_vx_fuzz_flags})
  target_link_options(vxexml_fuzz_parse PRIVATE ${_vx_fuzz_link})
  target_link_libraries(vxexml_fuzz_parse PRIVATE vxinterface EXPAT::EXPAT)
endif()
