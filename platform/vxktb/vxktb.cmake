# Stand-in table-format library (build/lib/vxktb.so). The decoder and the
# table operations are a library of their own so that tests and the fuzz
# target reach them without a kernel.
add_library(ktbdecode STATIC ${CMAKE_CURRENT_LIST_DIR}/ktb_decode.c ${CMAKE_CURRENT_LIST_DIR}/ktb_table.c)
target_link_libraries(ktbdecode PUBLIC vxinterface)
target_include_directories(ktbdecode PUBLIC ${CMAKE_CURRENT_LIST_DIR})

vx_add_standin(vxktb SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktb_ext.c LIBS ktbdecode)
