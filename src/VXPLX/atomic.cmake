# The atomic set and the lock-free stack of the registry and cluster
# clients; vxcpr links it, so a target that links vxcpr has both.
add_library(vxplx STATIC ${CMAKE_CURRENT_LIST_DIR}/atomic.c)
set_target_properties(vxplx PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vxplx PUBLIC vxinterface)
