# Tests of the GPU source compiler. The unit tests call the extension's
# routines directly (its object library is linked in); the others load
# vxcudajit.so, vxioe.so and vxels.so through the stand-in kernel. A fake
# compiler program and a small prebuilt library stand in for nvcc and what
# it builds in the fast tests; the tests that need the real nvcc get its
# path and the lowest architecture it builds for from the configuration.
vx_add_module(vximc_testlib SOURCES ${CMAKE_CURRENT_LIST_DIR}/testlib.c)
set_target_properties(vximc_testlib PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/vximctest)
add_executable(vximc_fake_nvcc ${CMAKE_CURRENT_LIST_DIR}/fake_nvcc.c)

set(_vximc_test_defs "")
if(VXIMC_NVCC)
  set(_vximc_test_defs VXIMC_TEST_NVCC="${VXIMC_NVCC}" VXIMC_TEST_ARCH=${VXIMC_ARCH})
endif()

vx_add_gtest(vximc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/source_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cmdline_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/exports_test.cpp
  LIBS vximc_objs vximc_msgcat vxhost vxstandin
  ENV VXSTANDIN_NO_LOG4QOR=1
  DEPENDS vxmk vxnls vxioe vxels vxcudajit)
target_include_directories(vximc_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_SOURCE_DIR}/platform/vxioe)
target_compile_definitions(vximc_test PRIVATE ${_vximc_test_defs})

vx_add_gtest(vximc_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launch_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/compile_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nvcc_test.cpp
  LIBS vximc_objs vximc_msgcat vxhost vxstandin
  ENV VXSTANDIN_NO_LOG4QOR=1
  THREADS
  DEPENDS vxmk vxnls vxioe vxels vxcudajit vximc_fake_nvcc vximc_testlib)
target_include_directories(vximc_run_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_SOURCE_DIR}/platform/vxioe)
target_compile_definitions(vximc_run_test PRIVATE ${_vximc_test_defs})
