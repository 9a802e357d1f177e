# Stand-in socket extension (build/lib/vxitcp.so) over POSIX sockets.
vx_add_standin(vxitcp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/itcp_ext.cpp
          ${CMAKE_CURRENT_LIST_DIR}/itcp_select.cpp
          ${CMAKE_CURRENT_LIST_DIR}/itcp_socket.cpp
  LIBS Threads::Threads)
