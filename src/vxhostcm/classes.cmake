# Character classes, kernel-text case mapping and number conversion.
target_sources(vxhost PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/nls_class.c
  ${CMAKE_CURRENT_LIST_DIR}/nls_class_tables.c
  ${CMAKE_CURRENT_LIST_DIR}/vxz_case.c
  ${CMAKE_CURRENT_LIST_DIR}/case_tables.c
  ${CMAKE_CURRENT_LIST_DIR}/vxz_num.c)
