vx_add_gtest(interface_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/interface_test.cpp ${CMAKE_CURRENT_LIST_DIR}/interface_c.c ${CMAKE_CURRENT_LIST_DIR}/fake_kernel_test.cpp LIBS vxhost)
