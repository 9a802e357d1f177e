# The socket appender's layers under both run modes: framing and buffers
# (sa_io), message layouts (sa_wire), the key-exchange digest (sa_hasher)
# and the typed option dictionaries (sa_results); the appender links it.
add_library(vxsacommon STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sa_io.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_wire.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_hasher.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_results.c)
target_include_directories(vxsacommon PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vxsacommon PUBLIC vxrecord vxhost vxinterface)
set_target_properties(vxsacommon PROPERTIES POSITION_INDEPENDENT_CODE ON)
