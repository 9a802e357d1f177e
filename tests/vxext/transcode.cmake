# UTF-8 / UTF-16 / UTF-32 transcoding.
vx_add_gtest(vxext_transcode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/transcode_test.cpp LIBS vxhost)
