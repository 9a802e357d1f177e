# Connections, invocation and tracing, messages, requests and responses,
# data buffers, the upload and the connection event watcher.
target_sources(vxkiv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/kiv_connection.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_connopts.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_databuffer.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_invoke.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_message.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_receive.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_response.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_trace.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_upload.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_watcher.c)
