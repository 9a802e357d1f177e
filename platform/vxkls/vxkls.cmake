# Stand-in launch-support extension (build/lib/vxkls.so): inherited
# descriptors named by environment variables.
vx_add_standin(vxkls SOURCES ${CMAKE_CURRENT_LIST_DIR}/kls.c)
