# libFuzzer targets of the socket appender extension (clang only;
# tools/fuzz.sh builds and runs every *_fuzz_* target): a consumer's
# connection fed from the key step and from the configuration, a
# producer's activation fed from its consumer's side, and the options of an
# appender fed from XML documents. The extension's sources
# and the layers under it are compiled once more with coverage and
# sanitizers and linked in, so the targets call its routines directly; the
# stand-in kernel and extensions come from the build's lib directory.
if(VX_FUZZ)
  find_package(OpenSSL REQUIRED)
  set(_sa_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  add_library(vx4asock_fuzz_objs OBJECT ${VX4ASOCK_SOURCES}
    ${CMAKE_SOURCE_DIR}/src/vxcommon/sa_io.c
    ${CMAKE_SOURCE_DIR}/src/vxcommon/sa_wire.c
    ${CMAKE_SOURCE_DIR}/src/vxcommon/sa_hasher.c
    ${CMAKE_SOURCE_DIR}/src/vxcommon/sa_results.c
    ${CMAKE_SOURCE_DIR}/src/vxcommon/sa_msgcat.c
    ${CMAKE_SOURCE_DIR}/src/vxcommon/record.c)
  target_include_directories(vx4asock_fuzz_objs PUBLIC ${CMAKE_SOURCE_DIR}/src/vxcommon)
  target_link_libraries(vx4asock_fuzz_objs PUBLIC vxinterface)
  target_compile_options(vx4asock_fuzz_objs PRIVATE ${_sa_fuzz_flags})

  add_executable(vx4asock_fuzz_key ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sa_connection.cpp)
  target_compile_definitions(vx4asock_fuzz_key PRIVATE SA_FUZZ_FROM_KEY=1)
  add_executable(vx4asock_fuzz_configuration ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sa_connection.cpp)
  add_executable(vx4asock_fuzz_options ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sa_options.cpp)
  add_executable(vx4asock_fuzz_activation ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sa_activation.cpp)
  foreach(_t vx4asock_fuzz_key vx4asock_fuzz_configuration vx4asock_fuzz_options vx4asock_fuzz_activation)
    target_sources(${_t} PRIVATE $<TARGET_OBJECTS:vx4asock_fuzz_objs>)
    target_compile_options(${_t} PRIVATE ${_sa_fuzz_flags})
    target_compile_definitions(${_t} PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
    target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/src/vxcommon ${CMAKE_SOURCE_DIR}/platform/vxmk
      ${CMAKE_SOURCE_DIR}/platform/log4qor)
    target_link_options(${_t} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${_t} PRIVATE vxhost vxinterface OpenSSL::Crypto ${CMAKE_DL_LIBS})
    add_dependencies(${_t} vxmk vxnls vxnlsudb log4qor vxitcp vxeeam vxexml)
  endforeach()
endif()
