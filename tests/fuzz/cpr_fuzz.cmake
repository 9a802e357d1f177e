# libFuzzer targets of the text library vxcpr and of the JSON stand-ins the
# registry and cluster clients load (clang only; tools/fuzz.sh builds and
# runs every *_fuzz_* target). The library is compiled once more with
# coverage and sanitizers; the JSON stand-ins get coverage of their own so
# that the fuzzer sees into them, and the targets that boot the stand-in
# kernel export the fuzzer's runtime to the extensions they load.
if(VX_FUZZ)
  set(_cpr_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
  add_library(cpr_fuzz_objs OBJECT ${VX_CPR_SOURCES} ${CMAKE_SOURCE_DIR}/src/VXPLX/atomic.c)
  target_link_libraries(cpr_fuzz_objs PUBLIC vxinterface)
  target_compile_options(cpr_fuzz_objs PRIVATE ${_cpr_fuzz_flags})
  foreach(_t url strtok)
    add_executable(cpr_fuzz_${_t} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_cpr_${_t}.c $<TARGET_OBJECTS:cpr_fuzz_objs>)
    target_compile_options(cpr_fuzz_${_t} PRIVATE ${_cpr_fuzz_flags})
    target_link_options(cpr_fuzz_${_t} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(cpr_fuzz_${_t} PRIVATE vxhost vxinterface m)
  endforeach()

  foreach(_s vxjsonback vxinstjson vxcjson vxejson)
    target_compile_options(${_s} PRIVATE -fsanitize-coverage=inline-8bit-counters,pc-table,trace-cmp)
  endforeach()
  foreach(_s vxinstjson vxcjson vxejson)
    # the coverage hooks come from the fuzz target that loads them
    target_link_options(${_s} PRIVATE -Wl,-z,undefs)
  endforeach()
  add_executable(cpr_fuzz_format ${CMAKE_SOURCE_DIR}/fuzz/fuzz_cpr_format.cpp $<TARGET_OBJECTS:cpr_fuzz_objs>)
  add_executable(json_fuzz_answers ${CMAKE_SOURCE_DIR}/fuzz/fuzz_json.cpp)
  # the second JSON parser, the oracle of the stand-ins' answers
  find_path(VX_RAPIDJSON_INCLUDE rapidjson/document.h REQUIRED)
  target_include_directories(json_fuzz_answers PRIVATE ${VX_RAPIDJSON_INCLUDE})
  foreach(_t cpr_fuzz_format json_fuzz_answers)
    target_compile_options(${_t} PRIVATE ${_cpr_fuzz_flags})
    target_compile_definitions(${_t} PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}")
    target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxmk)
    target_link_options(${_t} PRIVATE -fsanitize=fuzzer,address,undefined -rdynamic)
    target_link_libraries(${_t} PRIVATE vxhost vxinterface m ${CMAKE_DL_LIBS})
    add_dependencies(${_t} vxmk vxnls vxnlsudb log4qor vxstring vxinstance vxdictionary vxarray vxinstjson vxcjson vxejson)
  endforeach()
endif()
