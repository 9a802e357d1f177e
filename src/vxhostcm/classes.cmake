# Character classes, kernel-text case mapping and number conversion. The
# case mapping (with its tables) is listed apart: the fuzz targets compile
# it again with coverage, as the UTF-8 comparisons fold through it.
set(VX_TEXT_CASE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vxz_case.c
  ${CMAKE_CURRENT_LIST_DIR}/case_tables.c)
target_sources(vxhost PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/nls_class.c
  ${CMAKE_CURRENT_LIST_DIR}/nls_class_tables.c
  ${VX_TEXT_CASE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/vxz_num.c)
