# Stand-in extension vxeavl (build/lib/vxeavl.so): a bare extension object.
vx_add_standin(vxeavl SOURCES ${CMAKE_CURRENT_LIST_DIR}/eavl_ext.c)
