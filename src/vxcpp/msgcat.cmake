# The exception library's message rows.
add_library(vxcpp_msgcat STATIC ${CMAKE_CURRENT_LIST_DIR}/cpp_msgcat.c)
target_link_libraries(vxcpp_msgcat PUBLIC vxinterface)
