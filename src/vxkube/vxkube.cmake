# The cluster job client extension (build/lib/vxek8s.so). Its sources form
# an object library, linked into the extension and into the unit tests,
# which call its internal routines directly; the tests build a second copy
# whose service-account directory is one of the build tree
# (tests/vxkube/vxkube_tests.cmake).
set(VXKUBE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/k8s_context.c
  ${CMAKE_CURRENT_LIST_DIR}/k8s_entry.c
  ${CMAKE_CURRENT_LIST_DIR}/k8s_file.c
  ${CMAKE_CURRENT_LIST_DIR}/k8s_job.c
  ${CMAKE_CURRENT_LIST_DIR}/k8s_json.c
  ${CMAKE_CURRENT_LIST_DIR}/k8s_replace.c
  ${CMAKE_CURRENT_LIST_DIR}/k8s_request.c
  ${CMAKE_CURRENT_LIST_DIR}/k8s_resource.c)
set(VXKUBE_MAP ${CMAKE_CURRENT_LIST_DIR}/vxek8s.map)

# vxkube_add(<extension target> <object library> [<service-account dir>])
function(vxkube_add ext objs)
  add_library(${objs} OBJECT ${VXKUBE_SOURCES})
  target_link_libraries(${objs} PUBLIC vxinterface vxrecord vxkube_msgcat)
  target_include_directories(${objs} PUBLIC ${CMAKE_SOURCE_DIR}/src/vxkube ${CMAKE_SOURCE_DIR}/src/vxcommon)
  if(ARGC GREATER 2)
    target_compile_definitions(${objs} PRIVATE K8S_SERVICE_ACCOUNT_DIR="${ARGV2}")
  endif()
  # Only the names callers look up leave the image: the entry pair, the
  # handle, the entry, the catalogue and the whole text library.
  vx_add_deliverable(${ext}
    SOURCES $<TARGET_OBJECTS:${objs}>
    LIBS vxkube_msgcat vxrecord "$<LINK_LIBRARY:WHOLE_ARCHIVE,vxcpr>" vxplx vxhost ${CMAKE_DL_LIBS}
    VERSION_SCRIPT ${VXKUBE_MAP})
  # The atomics are one object of their archive, pulled in whole by
  # vxAtomicSet (vxplx cannot be named whole as well: vxcpr links it). The
  # entry pair lives in the host library's archive.
  target_link_options(${ext} PRIVATE -Wl,--undefined=vxextent -Wl,--undefined=vxextver)
  # loaded by name when the extension starts
  add_dependencies(${ext} vxstring vxdictionary netwire vxejson vxioe)
endfunction()

vxkube_add(vxek8s vxkube_objs)
