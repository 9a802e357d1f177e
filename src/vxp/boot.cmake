# Boot, kernel image search, entry pair, event wait, version record,
# journal/formatter forwarders and host-service stubs.
target_sources(vxhost PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/boot.c
  ${CMAKE_CURRENT_LIST_DIR}/findvx.c
  ${CMAKE_CURRENT_LIST_DIR}/optenv.c
  ${CMAKE_CURRENT_LIST_DIR}/entry.c
  ${CMAKE_CURRENT_LIST_DIR}/version.c
  ${CMAKE_CURRENT_LIST_DIR}/jnlstubs.c
  ${CMAKE_CURRENT_LIST_DIR}/hoststubs.c)
