# The registry extension's message rows.
add_library(vxconsul_msgcat STATIC ${CMAKE_CURRENT_LIST_DIR}/consul_msgcat.c)
target_link_libraries(vxconsul_msgcat PUBLIC vxinterface)
