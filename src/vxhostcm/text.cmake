# Host-support text library: byte primitives, UTF-8 routines, modified UTF-8.
set(VX_TEXT_HOSTCM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/udb.c
  ${CMAKE_CURRENT_LIST_DIR}/sk_mem.c
  ${CMAKE_CURRENT_LIST_DIR}/u8_tables.c
  ${CMAKE_CURRENT_LIST_DIR}/u8_basic.c
  ${CMAKE_CURRENT_LIST_DIR}/u8_compare.c
  ${CMAKE_CURRENT_LIST_DIR}/u8_case.c
  ${CMAKE_CURRENT_LIST_DIR}/u8_modified.c
)
target_sources(vxhost PRIVATE ${VX_TEXT_HOSTCM_SOURCES})
