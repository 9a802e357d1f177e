# libFuzzer target of the registry client (clang only; tools/fuzz.sh builds
# and runs every *_fuzz_* target): what the client does with an answer once
# the exchange is over, run without a socket. The answer handling is
# compiled once more with coverage and sanitizers; the target boots the
# stand-in kernel and loads the JSON parser and the string extension, whose
# coverage hooks it exports (tests/fuzz/cpr_fuzz.cmake builds them so).
if(VX_FUZZ)
  add_executable(consul_fuzz_answers ${CMAKE_SOURCE_DIR}/fuzz/fuzz_consul_answers.cpp
    ${CMAKE_SOURCE_DIR}/src/vxconsul/consul_answer.c)
  target_compile_options(consul_fuzz_answers PRIVATE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_compile_definitions(consul_fuzz_answers PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
  target_include_directories(consul_fuzz_answers PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxmk
    ${CMAKE_SOURCE_DIR}/src/vxconsul ${CMAKE_SOURCE_DIR}/src/vxcommon ${CMAKE_SOURCE_DIR}/fuzz)
  # the second JSON parser, the oracle of the list answers
  find_path(VX_RAPIDJSON_INCLUDE rapidjson/document.h REQUIRED)
  target_include_directories(consul_fuzz_answers PRIVATE ${VX_RAPIDJSON_INCLUDE})
  target_link_options(consul_fuzz_answers PRIVATE -fsanitize=fuzzer,address,undefined -rdynamic)
  target_link_libraries(consul_fuzz_answers PRIVATE vxhost vxinterface m ${CMAKE_DL_LIBS})
  add_dependencies(consul_fuzz_answers vxmk vxnls vxnlsudb log4qor vxstring vxinstance vxdictionary vxarray
    vxinstjson)
endif()
