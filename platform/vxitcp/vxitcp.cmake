# Stand-in socket extension (build/lib/vxitcp.so) over POSIX sockets, TLS
# over OpenSSL.
find_package(OpenSSL REQUIRED)
vx_add_standin(vxitcp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/itcp_ext.cpp
          ${CMAKE_CURRENT_LIST_DIR}/itcp_select.cpp
          ${CMAKE_CURRENT_LIST_DIR}/itcp_socket.cpp
          ${CMAKE_CURRENT_LIST_DIR}/itcp_tls.cpp
  LIBS Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
# Stays mapped once loaded: OpenSSL keeps process-wide state of its own.
target_link_options(vxitcp PRIVATE -Wl,-z,nodelete)
