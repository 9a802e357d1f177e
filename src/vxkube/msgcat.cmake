# The cluster extension's message rows.
add_library(vxkube_msgcat STATIC ${CMAKE_CURRENT_LIST_DIR}/k8s_msgcat.c)
target_link_libraries(vxkube_msgcat PUBLIC vxinterface)
