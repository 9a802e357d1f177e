# libFuzzer targets of the cluster client (clang only; tools/fuzz.sh picks
# up every *_fuzz_* executable): the handling of answers (fuzzed chunks
# against one chunk, accept/refuse and job fields against a second JSON
# parser, RapidJSON), the body checks of resource creation up to the
# request (against the same parser), and placeholder
# replacement against a reference replacer. The extension's sources and the
# text library are compiled once more with coverage; the targets boot the
# stand-in kernel, load vxek8s by name and call these copies on one of its
# contexts.
if(VX_FUZZ)
  set(_kube_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  find_path(VX_RAPIDJSON_INCLUDE rapidjson/document.h REQUIRED)
  add_library(kube_fuzz_objs OBJECT ${VXKUBE_SOURCES} ${VX_CPR_SOURCES} ${CMAKE_SOURCE_DIR}/src/VXPLX/atomic.c
    ${CMAKE_SOURCE_DIR}/src/vxcommon/record.c)
  target_include_directories(kube_fuzz_objs PUBLIC ${CMAKE_SOURCE_DIR}/src/vxkube ${CMAKE_SOURCE_DIR}/src/vxcommon)
  target_link_libraries(kube_fuzz_objs PUBLIC vxinterface)
  target_compile_options(kube_fuzz_objs PRIVATE ${_kube_fuzz_flags})
  foreach(_t answers create replace)
    add_executable(kube_fuzz_${_t} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_kube_${_t}.cpp $<TARGET_OBJECTS:kube_fuzz_objs>)
    target_compile_options(kube_fuzz_${_t} PRIVATE ${_kube_fuzz_flags})
    target_compile_definitions(kube_fuzz_${_t} PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
    target_include_directories(kube_fuzz_${_t} PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxmk ${CMAKE_SOURCE_DIR}/src/vxkube
      ${CMAKE_SOURCE_DIR}/src/vxcommon ${VX_RAPIDJSON_INCLUDE})
    target_link_options(kube_fuzz_${_t} PRIVATE -fsanitize=fuzzer,address,undefined -rdynamic)
    target_link_libraries(kube_fuzz_${_t} PRIVATE vxkube_msgcat vxhost vxinterface m
      ${CMAKE_DL_LIBS})
    add_dependencies(kube_fuzz_${_t} vxmk vxnls vxnlsudb log4qor vxek8s netwire vxstring vxinstance vxdictionary
      vxejson vxioe)
  endforeach()
endif()
