# Stand-in extension vxezx (build/lib/vxezx.so): a bare extension object.
vx_add_standin(vxezx SOURCES ${CMAKE_CURRENT_LIST_DIR}/ezx_ext.c)
