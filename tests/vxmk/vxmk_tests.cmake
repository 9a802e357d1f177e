# Tests of the stand-in kernel and the definition library. The test program
# loads the images by file name, as the bootstrap does; the extensions it
# needs are built beside them.
vx_add_module(vxmktestext SOURCES ${CMAKE_CURRENT_LIST_DIR}/testext.c)
vx_add_module(vxmktestnull SOURCES ${CMAKE_CURRENT_LIST_DIR}/testext.c)
target_compile_definitions(vxmktestnull PRIVATE TESTEXT_NULL=1)
# a fake NLS extension, in a directory of its own so the real one is not shadowed
vx_add_module(vxmk_fakenls SOURCES ${CMAKE_CURRENT_LIST_DIR}/fakenls.c OUTPUT_NAME vxnls)
set_target_properties(vxmk_fakenls PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/vxmktest)
vx_add_module(vxmk_fakelog4qor SOURCES ${CMAKE_CURRENT_LIST_DIR}/fakelog4qor.c OUTPUT_NAME log4qor)
set_target_properties(vxmk_fakelog4qor PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/vxmktest)
# A program (and a library for a Python interpreter) that exits with a
# kernel thread still waiting.
vx_add_module(vxmk_exitprobe SOURCES ${CMAKE_CURRENT_LIST_DIR}/exitprobe.c LIBS ${CMAKE_DL_LIBS})
add_executable(vxmk_exitprobe_main ${CMAKE_CURRENT_LIST_DIR}/exitprobe_main.c)
target_link_libraries(vxmk_exitprobe_main PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(vxmk_exitprobe_main PRIVATE VX_TEST_LIBPYTHON="${Python3_LIBRARIES}")

vx_add_gtest(vxmk_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/boot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jnl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/objects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exit_test.cpp
  LIBS vxstandin
  THREADS
  # the kernel alone: a test that wants the logging framework asks for it
  ENV VXSTANDIN_NO_LOG4QOR=1)
add_dependencies(vxmk_test vxmk vxmkd vxdef vxdef_dat vxmktestext vxmktestnull vxmk_fakenls
                 vxmk_fakelog4qor vxmk_exitprobe vxmk_exitprobe_main _py37velm)
if(VX_SANITIZE OR VX_TSAN)
  # an uninstrumented interpreter cannot load instrumented libraries
  target_compile_definitions(vxmk_test PRIVATE VX_SANITIZED=1)
endif()
