target_sources(vxhost PRIVATE ${CMAKE_CURRENT_LIST_DIR}/clock.c)
