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

# vx4asock_add(<target> <version script>): the extension from those
# sources' objects. The tests build a second copy whose script also
# exports the internals they drive (tests/vxcommon/vxcommon.cmake).
add_library(vx4asock_objs OBJECT ${VX4ASOCK_SOURCES})
target_link_libraries(vx4asock_objs PUBLIC vxinterface vxsacommon vxrecord vxcommon_msgcat vxhost)
target_include_directories(vx4asock_objs PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(vx4asock_objs PROPERTIES POSITION_INDEPENDENT_CODE ON)
function(vx4asock_add target map)
  vx_add_deliverable(${target}
    SOURCES $<TARGET_OBJECTS:vx4asock_objs>
    LIBS vxsacommon vxrecord vxcommon_msgcat vxhost
    VERSION_SCRIPT ${map})
  # loaded by name when the extension starts and when it serves
  add_dependencies(${target} vxitcp vxeeam vxexml vxkls)
endfunction()

# Only its interface leaves the image (vx4asock.map): the entry pair, the
# kernel handle, the entry, the catalogue, the operations of its extension
# object that callers reach by name and the option dictionaries.
set(VX4ASOCK_MAP ${CMAKE_CURRENT_LIST_DIR}/vx4asock.map)
vx4asock_add(vx4asock ${VX4ASOCK_MAP})
