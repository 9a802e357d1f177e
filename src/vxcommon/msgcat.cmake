# The socket appender's message rows, for the appender extension.
add_library(vxcommon_msgcat STATIC ${CMAKE_CURRENT_LIST_DIR}/sa_msgcat.c)
target_link_libraries(vxcommon_msgcat PUBLIC vxinterface)
