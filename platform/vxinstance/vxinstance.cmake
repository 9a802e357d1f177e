# Stand-in typed-value extension (build/lib/vxinstance.so). inst_object.h,
# the reference-counted instance in a pool, is shared with the dictionary
# and array stand-ins.
vx_add_standin(vxinstance SOURCES ${CMAKE_CURRENT_LIST_DIR}/inst_ext.cpp)
