# libFuzzer targets of the registry client (clang only; tools/fuzz.sh builds
# and runs every *_fuzz_* target), run without a socket:
#  - consul_fuzz_answers: what the client does with an answer once the
#    exchange is over;
#  - consul_fuzz_service: the catalog entries of the agent's answer as the
#    service object reads, registers and reloads them; the target plays
#    the agent's side.
# The client's sources are compiled once more with coverage and
# sanitizers; each target boots the stand-in kernel and loads the value,
# parser and document extensions it needs, whose coverage hooks it exports
# (tests/fuzz/cpr_fuzz.cmake builds the JSON ones so). RapidJSON is the
# second JSON parser both read the answers with; OpenSSL's base64 is the
# service target's reference for an entry's value.
if(VX_FUZZ)
  find_path(VX_RAPIDJSON_INCLUDE rapidjson/document.h REQUIRED)
  find_package(OpenSSL REQUIRED)
  add_executable(consul_fuzz_answers ${CMAKE_SOURCE_DIR}/fuzz/fuzz_consul_answers.cpp
    ${CMAKE_SOURCE_DIR}/src/vxconsul/consul_answer.c)
  add_executable(consul_fuzz_service ${CMAKE_SOURCE_DIR}/fuzz/fuzz_consul_service.cpp
    ${CMAKE_SOURCE_DIR}/src/vxconsul/consul_servobj.c ${CMAKE_SOURCE_DIR}/src/vxconsul/consul_answer.c
    ${CMAKE_SOURCE_DIR}/src/vxconsul/consul_text.c ${CMAKE_SOURCE_DIR}/src/vxcommon/record.c)
  foreach(_t consul_fuzz_answers consul_fuzz_service)
    target_compile_options(${_t} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    target_compile_definitions(${_t} PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
    target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxmk
      ${CMAKE_SOURCE_DIR}/src/vxconsul ${CMAKE_SOURCE_DIR}/src/vxcommon ${CMAKE_SOURCE_DIR}/fuzz
      ${VX_RAPIDJSON_INCLUDE})
    target_link_options(${_t} PRIVATE -fsanitize=fuzzer,address,undefined -rdynamic)
    target_link_libraries(${_t} PRIVATE vxhost vxinterface m ${CMAKE_DL_LIBS})
    add_dependencies(${_t} vxmk vxnls vxnlsudb log4qor vxstring vxinstance vxdictionary vxarray
      vxinstjson)
  endforeach()
  # the service object also builds the registration's document
  add_dependencies(consul_fuzz_service vxcjson)
  target_link_libraries(consul_fuzz_service PRIVATE OpenSSL::Crypto)
endif()
