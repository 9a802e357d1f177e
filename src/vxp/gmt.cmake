# The kernel's GMT date-time (vxzdtgmt, "vxhost/vxzutil.h").
target_sources(vxhost PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gmt.c)
