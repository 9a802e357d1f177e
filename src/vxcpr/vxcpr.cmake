# The text library of the registry and cluster clients: one static,
# position-independent library (with the atomics of src/VXPLX) that both
# extensions and the tests link. Every routine is exported from each
# extension, so the extensions link both archives whole:
#   target_link_libraries(<ext> PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vxcpr,vxplx>")
add_library(vxcpr STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cpr_build.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_convert.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_env.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_fields.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_float.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_format.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_scan.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_sprintf.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_url.c)
set_target_properties(vxcpr PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vxcpr PUBLIC vxplx vxhost vxinterface m)
# the sources of the fuzz targets (tests/fuzz/cpr_fuzz.cmake)
set(VX_CPR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cpr_build.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_convert.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_env.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_fields.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_float.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_format.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_scan.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_sprintf.c
  ${CMAKE_CURRENT_LIST_DIR}/cpr_url.c)
