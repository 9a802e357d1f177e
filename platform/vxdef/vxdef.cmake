# The stand-in definition library, under both names the bootstrap looks for.
vx_add_module(vxdef SOURCES ${CMAKE_CURRENT_LIST_DIR}/vxdef.c)
vx_add_module(vxdef_dat SOURCES ${CMAKE_CURRENT_LIST_DIR}/vxdef.c)
set_target_properties(vxdef_dat PROPERTIES OUTPUT_NAME vxdef SUFFIX ".dat")
