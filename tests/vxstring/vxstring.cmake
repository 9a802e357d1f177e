# Tests of the stand-in string extension, loaded by name through the
# stand-in kernel, without an NLS extension and with a small fake one (in a
# directory of its own, so the real one is not shadowed).
vx_add_module(vxstring_fakenls SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_nls.c OUTPUT_NAME vxnls)
set_target_properties(vxstring_fakenls PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/vxstringtest)

vx_add_gtest(vxstring_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bytes_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  LIBS vxstandin)
target_include_directories(vxstring_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk)
add_dependencies(vxstring_test vxmk vxstring vxstring_fakenls)
