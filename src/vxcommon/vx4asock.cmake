# The socket appender extension (build/lib/vx4asock.so): the extension
# object, the "SocketAppender" class, its consumer and its producer. Its
# sources form a list of their own, so that the fuzz targets compile them
# again with coverage and call the internal routines directly.
set(VX4ASOCK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sa_activate.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_constants.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_consumer_activate.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_consumer_api.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_consumer_dc.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_consumer_events.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_consumer_listen.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_consumer_protocol.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_consumer_services.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_ext.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_options.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_producer_activate.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_producer_api.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_producer_append.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_producer_config.c
  ${CMAKE_CURRENT_LIST_DIR}/sa_text.c)

# Only the names callers look up leave the image (vx4asock.map): the entry
# pair, the entry, the catalogue, the option dictionaries, and the routines
# the tests drive directly.
vx_add_deliverable(vx4asock
  SOURCES ${VX4ASOCK_SOURCES}
  LIBS vxsacommon vxrecord vxcommon_msgcat vxhost
  VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/vx4asock.map)
target_include_directories(vx4asock PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# loaded by name when the extension starts and when it serves
add_dependencies(vx4asock vxitcp vxeeam vxexml vxkls)
