# The registry client extension (build/lib/vxconsul.so). Its sources form
# an object library, linked into the extension and into the fuzz target,
# which runs the answer handling without a socket. The text library and the
# atomics are linked whole: the extension exports every routine of both.
set(VXCONSUL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/consul_answer.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_context.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_entry.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_keys.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_rest.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_services.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_servobj.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_settings.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_text.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_url.c
  ${CMAKE_CURRENT_LIST_DIR}/consul_watch.c)
add_library(vxconsul_objs OBJECT ${VXCONSUL_SOURCES})
target_link_libraries(vxconsul_objs PUBLIC vxinterface vxrecord)
target_include_directories(vxconsul_objs PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# Only the names of the entry, the text library, the atomics and the
# exported services leave the image (vxconsul.map).
vx_add_deliverable(vxconsul
  SOURCES $<TARGET_OBJECTS:vxconsul_objs>
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vxcpr,vxplx>" vxrecord vxconsul_msgcat vxhost
  VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/vxconsul.map)
# vxcpr also brings vxplx as a plain dependency: whole for both
set_target_properties(vxconsul PROPERTIES LINK_LIBRARY_OVERRIDE_vxplx WHOLE_ARCHIVE
                                          LINK_LIBRARY_OVERRIDE_vxcpr WHOLE_ARCHIVE)
# loaded by name when the extension starts
add_dependencies(vxconsul vxstring vxdictionary vxinstance vxarray vxcjson vxioe vxhttpc vxinstjson log4qor)
