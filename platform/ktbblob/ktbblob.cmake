# Writer of table blobs (vxext/vxktb_blob.h), linked by tests and tools.
add_library(ktbblob STATIC ${CMAKE_CURRENT_LIST_DIR}/ktb_writer.c)
target_link_libraries(ktbblob PUBLIC vxinterface)
target_include_directories(ktbblob PUBLIC ${CMAKE_CURRENT_LIST_DIR})
