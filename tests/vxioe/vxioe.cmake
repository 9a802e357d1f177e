# Tests of the stand-in file extension, loaded by name through the stand-in
# kernel, and of the layout of the extension contracts in C and C++.
vx_add_gtest(vxioe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fs_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/headers_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/headers_c.c
  LIBS vxstandin)
target_include_directories(vxioe_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk)
add_dependencies(vxioe_test vxmk vxioe)
