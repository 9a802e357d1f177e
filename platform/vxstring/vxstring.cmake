# Stand-in string-object extension (build/lib/vxstring.so).
vx_add_standin(vxstring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/str_base64.c
          ${CMAKE_CURRENT_LIST_DIR}/str_bytes.c
          ${CMAKE_CURRENT_LIST_DIR}/str_convert.c
          ${CMAKE_CURRENT_LIST_DIR}/str_ext.c
          ${CMAKE_CURRENT_LIST_DIR}/str_object.c
          ${CMAKE_CURRENT_LIST_DIR}/str_text.c
          ${CMAKE_CURRENT_LIST_DIR}/str_token.c)
