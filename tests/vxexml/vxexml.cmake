# Tests of the XML stand-in, loaded by the stand-in kernel.
vx_add_gtest(vxexml_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exml_test.cpp
  LIBS vxstandin
  DEPENDS vxmk vxexml
  ENV VXSTANDIN_NO_LOG4QOR=1)
target_include_directories(vxexml_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/vxexml ${CMAKE_SOURCE_DIR}/tests/vxmk)
