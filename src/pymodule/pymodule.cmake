# The Python extension module. It carries the whole host-support library.
vx_add_deliverable(_py37velm SOURCES ${CMAKE_SOURCE_DIR}/cmake/empty.c
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vxhost>")
