# libFuzzer target of the logging framework stand-in (clang only;
# tools/fuzz.sh picks up every *_fuzz_* executable): its line and XML
# configurations and its layouts' conversion patterns, against references
# written from its rules (XML read by expat). The framework's sources are
# compiled into the target with coverage and sanitizers; the XML extension
# it loads comes from a copy with coverage of its own in lib/l4qfuzz,
# whose coverage hooks the target exports.
if(VX_FUZZ)
  find_package(EXPAT REQUIRED)
  vx_add_module(l4qfuzz_vxexml SOURCES ${CMAKE_SOURCE_DIR}/platform/vxexml/exml.cpp LIBS EXPAT::EXPAT
    OUTPUT_NAME vxexml)
  set_target_properties(l4qfuzz_vxexml PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/l4qfuzz)
  target_include_directories(l4qfuzz_vxexml PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxexml
    ${CMAKE_SOURCE_DIR}/platform/common)
  target_compile_options(l4qfuzz_vxexml PRIVATE -fsanitize-coverage=inline-8bit-counters,pc-table,trace-cmp)
  target_link_options(l4qfuzz_vxexml PRIVATE -Wl,-z,undefs)

  add_executable(log4qor_fuzz_config ${CMAKE_SOURCE_DIR}/fuzz/fuzz_log4qor.cpp
    ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_appender.cpp ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_config.cpp
    ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_controls.cpp ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_dc.cpp
    ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_ext.cpp ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_layout.cpp
    ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_logger.cpp ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_skel.cpp
    ${CMAKE_SOURCE_DIR}/platform/log4qor/l4q_text.cpp)
  target_compile_options(log4qor_fuzz_config PRIVATE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_compile_definitions(log4qor_fuzz_config PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
  target_include_directories(log4qor_fuzz_config PRIVATE ${CMAKE_SOURCE_DIR}/platform/log4qor
    ${CMAKE_SOURCE_DIR}/platform/common ${CMAKE_SOURCE_DIR}/platform/vxmk ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_options(log4qor_fuzz_config PRIVATE -fsanitize=fuzzer,address,undefined -rdynamic)
  target_link_libraries(log4qor_fuzz_config PRIVATE vxhost vxinterface EXPAT::EXPAT Threads::Threads
    ${CMAKE_DL_LIBS})
  add_dependencies(log4qor_fuzz_config l4qfuzz_vxexml vxmk vxnls vxnlsudb)
endif()
