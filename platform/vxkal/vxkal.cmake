# Stand-in client-protocol library (build/lib/vxkal.so): a TCP client of
# the test server in platform/kaltest. The codec and the frame reassembly
# are a library of their own so that tests and the fuzz targets reach them
# without a connection.
add_library(kalcodec STATIC ${CMAKE_CURRENT_LIST_DIR}/kal_codec.c ${CMAKE_CURRENT_LIST_DIR}/kal_frames.c)
target_link_libraries(kalcodec PUBLIC vxinterface)
target_include_directories(kalcodec PUBLIC ${CMAKE_CURRENT_LIST_DIR})

vx_add_standin(vxkal
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kal_ext.cpp
          ${CMAKE_CURRENT_LIST_DIR}/kal_instance.cpp
          ${CMAKE_CURRENT_LIST_DIR}/kal_net.cpp
  LIBS kalcodec Threads::Threads)
