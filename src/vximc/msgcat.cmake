# The GPU compiler extension's message rows.
add_library(vximc_msgcat STATIC ${CMAKE_CURRENT_LIST_DIR}/imc_msgcat.c)
target_link_libraries(vximc_msgcat PUBLIC vxinterface)
