# libFuzzer targets of the HTTP client stand-ins (clang only; tools/fuzz.sh
# picks up every *_fuzz_* executable): the header block of an answer as
# vxhttpc and netwire read it from libcurl, against references written
# from RFC 9112 (fuzz/fuzz_http.h). Each target compiles the stand-in's
# source into itself, with coverage and sanitizers, and calls its libcurl
# callbacks directly; netwire's target boots the stand-in kernel for the
# header dictionary.
if(VX_FUZZ)
  find_package(CURL REQUIRED)
  set(_http_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  add_executable(httpc_fuzz_headers ${CMAKE_SOURCE_DIR}/fuzz/fuzz_httpc_headers.cpp)
  target_include_directories(httpc_fuzz_headers PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxhttpc
    ${CMAKE_SOURCE_DIR}/platform/common)
  target_link_libraries(httpc_fuzz_headers PRIVATE vxinterface CURL::libcurl)
  # the contract's setOpt and getInfo take an enum before "...", which
  # clang flags in the stand-in compiled here
  target_compile_options(httpc_fuzz_headers PRIVATE -Wno-varargs)

  add_executable(netwire_fuzz_headers ${CMAKE_SOURCE_DIR}/fuzz/fuzz_netwire_headers.cpp)
  target_compile_definitions(netwire_fuzz_headers PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
  target_include_directories(netwire_fuzz_headers PRIVATE ${CMAKE_SOURCE_DIR}/platform/netwire
    ${CMAKE_SOURCE_DIR}/platform/vxmk)
  target_link_libraries(netwire_fuzz_headers PRIVATE vxhost vxinterface CURL::libcurl ${CMAKE_DL_LIBS})
  add_dependencies(netwire_fuzz_headers vxmk vxnls vxnlsudb log4qor vxdictionary vxstring vxinstance)

  foreach(_t httpc_fuzz_headers netwire_fuzz_headers)
    target_compile_options(${_t} PRIVATE ${_http_fuzz_flags})
    target_link_options(${_t} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
endif()
