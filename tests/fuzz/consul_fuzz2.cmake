# libFuzzer target of the registry client's service objects (clang only;
# tools/fuzz.sh picks up every *_fuzz_* executable): the catalog entries
# of the agent's answer as the object reads, registers and reloads them,
# against RapidJSON as a second parser. The object's source and the answer
# handling are compiled with coverage and sanitizers; the target plays the
# agent's side, boots the stand-in kernel and loads the value, parser and
# document extensions, whose coverage hooks it exports
# (tests/fuzz/cpr_fuzz.cmake builds the JSON ones so).
if(VX_FUZZ)
  find_path(VX_RAPIDJSON_INCLUDE rapidjson/document.h REQUIRED)
  add_executable(consul_fuzz_service ${CMAKE_SOURCE_DIR}/fuzz/fuzz_consul_service.cpp
    ${CMAKE_SOURCE_DIR}/src/vxconsul/consul_servobj.c ${CMAKE_SOURCE_DIR}/src/vxconsul/consul_answer.c
    ${CMAKE_SOURCE_DIR}/src/vxconsul/consul_text.c ${CMAKE_SOURCE_DIR}/src/vxcommon/record.c)
  target_compile_options(consul_fuzz_service PRIVATE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_compile_definitions(consul_fuzz_service PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
  target_include_directories(consul_fuzz_service PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxmk
    ${CMAKE_SOURCE_DIR}/src/vxconsul ${CMAKE_SOURCE_DIR}/src/vxcommon ${CMAKE_SOURCE_DIR}/fuzz ${VX_RAPIDJSON_INCLUDE})
  target_link_options(consul_fuzz_service PRIVATE -fsanitize=fuzzer,address,undefined -rdynamic)
  target_link_libraries(consul_fuzz_service PRIVATE vxhost vxinterface m ${CMAKE_DL_LIBS})
  add_dependencies(consul_fuzz_service vxmk vxnls vxnlsudb log4qor vxstring vxinstance vxdictionary vxarray
    vxinstjson vxcjson)
endif()
