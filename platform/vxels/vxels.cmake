# Stand-in process-launch extension (build/lib/vxels.so).
vx_add_standin(vxels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/els_ext.c
          ${CMAKE_CURRENT_LIST_DIR}/els_process.c
  LIBS Threads::Threads)
