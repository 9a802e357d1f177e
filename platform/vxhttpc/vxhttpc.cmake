# Stand-in HTTP client extension on libcurl (build/lib/vxhttpc.so); its
# test control vxhttpctest_ca_file names a CA file every client trusts.
find_package(CURL REQUIRED)
vx_add_standin(vxhttpc SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpc_ext.cpp LIBS CURL::libcurl)
# Stays mapped once loaded: libcurl and the TLS libraries under it keep
# per-thread state, and unloading them leaves the threads' records of it
# pointing at freed blocks (the leak checker's scan of them crashes).
target_link_options(vxhttpc PRIVATE -Wl,-z,nodelete)
