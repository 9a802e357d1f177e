# Stand-in cipher extension (build/lib/vxeeam.so) over OpenSSL's digests.
find_package(OpenSSL REQUIRED)
vx_add_standin(vxeeam SOURCES ${CMAKE_CURRENT_LIST_DIR}/eeam.c LIBS OpenSSL::Crypto)
# Stays mapped once loaded: OpenSSL keeps process-wide state of its own.
target_link_options(vxeeam PRIVATE -Wl,-z,nodelete)
