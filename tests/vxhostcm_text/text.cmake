# Host-support text library: byte primitives, UTF-8 routines, modified UTF-8.
vx_add_gtest(vxhostcm_text_sk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sk_test.cpp LIBS vxhost)
vx_add_gtest(vxhostcm_text_u8_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/u8_basic_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/u8_compare_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/u8_case_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/u8_modified_test.cpp
  LIBS vxhost)
vx_add_gtest(vxhostcm_text_property_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/u8_property_test.cpp LIBS vxhost)
# The transcoding drivers' bulk loops against the per-character driver.
vx_add_gtest(vxhostcm_text_transcode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/transcode_bulk_test.cpp LIBS vxhost)
