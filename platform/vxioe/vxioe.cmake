# Stand-in file extension (build/lib/vxioe.so) on POSIX files.
vx_add_standin(vxioe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ioe_ext.c
          ${CMAKE_CURRENT_LIST_DIR}/ioe_controls.c
          ${CMAKE_CURRENT_LIST_DIR}/ioe_fs.c
          ${CMAKE_CURRENT_LIST_DIR}/ioe_names.c
          ${CMAKE_CURRENT_LIST_DIR}/ioe_stream.c
          ${CMAKE_CURRENT_LIST_DIR}/ioe_text.c)
