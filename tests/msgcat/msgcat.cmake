# The libraries' message rows, rendered through the stand-in kernel.
vx_add_gtest(msgcat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgcat_test.cpp
  LIBS vxstandin vxkiv_msgcat vxcommon_msgcat vxconsul_msgcat vxkube_msgcat vximc_msgcat vxcpp_msgcat)
target_include_directories(msgcat_test PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/vxmk
  ${CMAKE_SOURCE_DIR}/src/vxkiv ${CMAKE_SOURCE_DIR}/src/vxcommon ${CMAKE_SOURCE_DIR}/src/vxconsul
  ${CMAKE_SOURCE_DIR}/src/vxkube ${CMAKE_SOURCE_DIR}/src/vximc ${CMAKE_SOURCE_DIR}/src/vxcpp)
add_dependencies(msgcat_test vxmk)
