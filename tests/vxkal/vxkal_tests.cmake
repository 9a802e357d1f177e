# Tests of the stand-in client-protocol library, the identity ring and the
# bare extensions, loaded by name through the stand-in kernel; the suites
# that talk to the scripted test server (platform/kaltest) start one per
# test. The Python codec is checked against the same golden vectors.
vx_add_gtest(vxkal_codec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_test.cpp
  LIBS vxstandin kalcodec ktbblob
  ENV VXSTANDIN_NO_LOG4QOR=1
  DEPENDS vxmk vxkal)
target_include_directories(vxkal_codec_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_CURRENT_LIST_DIR})

vx_add_gtest(vxkal_conn_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conn_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/bound_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/events_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/exchange_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ext_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/vxkal/kal_net.cpp
  LIBS vxstandin kalcodec
  ENV VXSTANDIN_NO_LOG4QOR=1
  THREADS
  DEPENDS vxmk vxkal vxidring vxeavl vxezx)
target_include_directories(vxkal_conn_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME KalCodecPython COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/test_kalcodec.py)
set_tests_properties(KalCodecPython PROPERTIES TIMEOUT 120)

# The codec against bodies from libFuzzer (clang, -DVX_FUZZ=ON; tools/fuzz.sh).
if(VX_FUZZ)
  add_executable(kal_fuzz_codec ${CMAKE_SOURCE_DIR}/fuzz/fuzz_kalcodec.c ${CMAKE_SOURCE_DIR}/platform/vxkal/kal_codec.c)
  target_include_directories(kal_fuzz_codec PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxkal)
  target_compile_options(kal_fuzz_codec PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_link_options(kal_fuzz_codec PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(kal_fuzz_codec PRIVATE vxinterface)
endif()
