# The client API, carried by the Python module. A static library so that
# the tests and the benchmark link the same objects; the module takes all
# of it. It uses the host-support library, which each final link adds.
set(VX_KIV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kiv_action.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_base64.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_convert.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_describe.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_error.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_helpers.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_kalvalue.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_object.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_options.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_startup.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_status.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_velmout.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_writer.c)
add_library(vxkiv STATIC ${VX_KIV_SOURCES})
target_link_libraries(vxkiv PUBLIC vxinterface vxkiv_msgcat ${CMAKE_DL_LIBS} Threads::Threads m)
target_include_directories(vxkiv PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(_py37velm PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vxkiv>")
