# The object support library: against the in-process fake kernel, against
# the stand-in kernel in a program that owns the handle variable, and from
# a program that links nothing but the library.
vx_add_gtest(vxcpp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/except_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pool_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/string_test.cpp
  LIBS vxcpp)

# Two definitions of the handle variable (the program's and the library's)
# are the point of this test.
vx_add_gtest(vxcpp_kernel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_test.cpp
  LIBS vxcpp vxstandin
  ENV VXSTANDIN_NO_LOG4QOR=1 ASAN_OPTIONS=detect_odr_violation=0
  DEPENDS vxmk)
set_target_properties(vxcpp_kernel_test PROPERTIES ENABLE_EXPORTS ON)
target_include_directories(vxcpp_kernel_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk)

vx_add_gtest(vxcpp_catch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/catch_test.cpp LIBS vxcpp)
