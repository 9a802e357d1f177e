# Tests of the stand-in kernel and the definition library. The test program
# loads the images by file name, as the bootstrap does; the extensions it
# needs are built beside them.
vx_add_module(vxmktestext SOURCES ${CMAKE_CURRENT_LIST_DIR}/testext.c)
vx_add_module(vxmktestnull SOURCES ${CMAKE_CURRENT_LIST_DIR}/testext.c)
target_compile_definitions(vxmktestnull PRIVATE TESTEXT_NULL=1)
# a fake NLS extension, in a directory of its own so the real one is not shadowed
vx_add_module(vxmk_fakenls SOURCES ${CMAKE_CURRENT_LIST_DIR}/fakenls.c OUTPUT_NAME vxnls)
set_target_properties(vxmk_fakenls PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/vxmktest)

vx_add_gtest(vxmk_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/boot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jnl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  LIBS vxstandin)
add_dependencies(vxmk_test vxmk vxmkd vxdef vxdef_dat vxmktestext vxmktestnull vxmk_fakenls)
