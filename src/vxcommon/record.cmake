# Trace records and message capture: one static, position-independent
# library that the socket appender, the registry and the cluster clients
# link (include "vxrecord.h").
add_library(vxrecord STATIC ${CMAKE_CURRENT_LIST_DIR}/record.c)
target_include_directories(vxrecord PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vxrecord PUBLIC vxinterface)
set_target_properties(vxrecord PROPERTIES POSITION_INDEPENDENT_CODE ON)
