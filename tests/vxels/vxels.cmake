# Tests of the stand-in process-launch extension, loaded by name through
# the stand-in kernel.
vx_add_gtest(vxels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/els_test.cpp
  LIBS vxstandin
  ENV VXSTANDIN_NO_LOG4QOR=1
  THREADS
  DEPENDS vxmk vxels)
target_include_directories(vxels_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk)
