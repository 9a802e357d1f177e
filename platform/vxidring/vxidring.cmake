# Stand-in identity-ring extension (build/lib/vxidring.so).
vx_add_standin(vxidring SOURCES ${CMAKE_CURRENT_LIST_DIR}/idring_ext.c LIBS Threads::Threads)
