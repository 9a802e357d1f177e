# The client API's message rows, for the libraries that raise its statuses.
add_library(vxkiv_msgcat STATIC ${CMAKE_CURRENT_LIST_DIR}/kiv_msgcat.c)
target_link_libraries(vxkiv_msgcat PUBLIC vxinterface)
