# Tests of the logging framework's contract and of its stand-in, loaded by
# the stand-in kernel at boot from the build's lib directory.
vx_add_gtest(log4qor_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/contract_c.c
    ${CMAKE_CURRENT_LIST_DIR}/contract_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/framework_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logger_test.cpp
  LIBS vxstandin
  THREADS)
target_include_directories(log4qor_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/log4qor ${CMAKE_SOURCE_DIR}/tests/vxmk)
add_dependencies(log4qor_test vxmk log4qor)
