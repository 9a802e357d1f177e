# Values, value lists, result tables and the formatter of the client API.
target_sources(vxkiv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/kiv_buffers.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_cell.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_formatter.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_own.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_table.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_value.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_valuelist.c)
