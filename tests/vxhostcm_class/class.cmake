# Character classes, kernel-text case mapping and numbers, wall clock.
vx_add_gtest(vxhostcm_class_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/class_test.cpp LIBS vxhost)
vx_add_gtest(vxhostcm_case_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/case_test.cpp LIBS vxhost)
vx_add_gtest(vxhostcm_num_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/num_test.cpp LIBS vxhost)
vx_add_gtest(vxhostcm_clock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_clock.c
  LIBS vxhost)
# Against the stand-in NLS and Unicode database extensions (loaded from lib/).
vx_add_gtest(vxhostcm_class_standin_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/class_standin_test.cpp LIBS vxhost)
target_include_directories(vxhostcm_class_standin_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxnlsudb)
add_dependencies(vxhostcm_class_standin_test vxnls vxnlsudb)
