# Tests of the logging framework's contract and of its stand-in, loaded by
# the stand-in kernel at boot from the build's lib directory. A fake
# "vx4asock" in a directory of its own stands for the socket appender.
vx_add_module(l4qtest_fakesock SOURCES ${CMAKE_CURRENT_LIST_DIR}/fakesock.c OUTPUT_NAME vx4asock)
set_target_properties(l4qtest_fakesock PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/l4qtest)
vx_add_gtest(log4qor_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/contract_c.c
    ${CMAKE_CURRENT_LIST_DIR}/contract_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/framework_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logger_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/skel_test.cpp
  LIBS vxstandin
  THREADS
  DEPENDS vxmk log4qor vxexml l4qtest_fakesock)
target_include_directories(log4qor_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/log4qor ${CMAKE_SOURCE_DIR}/tests/vxmk)
