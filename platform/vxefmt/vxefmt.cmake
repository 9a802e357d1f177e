# Stand-in format extension (build/lib/vxefmt.so).
vx_add_standin(vxefmt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/efmt_ext.c ${CMAKE_CURRENT_LIST_DIR}/efmt_render.c
  LIBS Threads::Threads m)
