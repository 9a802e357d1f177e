# Stand-in HTTP client extension on libcurl (build/lib/vxhttpc.so); its
# test control vxhttpctest_ca_file names a CA file every client trusts.
find_package(CURL REQUIRED)
vx_add_standin(vxhttpc SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpc_ext.cpp LIBS CURL::libcurl)
