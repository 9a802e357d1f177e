# Boot, image search, entry points and stubs.

# Fake kernel images and a fake definition library; tests copy them into
# temporary directories under the names the search looks for.
vx_add_module(vxp_fake_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_image.c LIBS ${CMAKE_DL_LIBS})
vx_add_module(vxp_fake_noentry SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_noentry.c)
vx_add_module(vxp_fake_def SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_def.c)

vx_add_gtest(vxp_boot_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_test.cpp ${CMAKE_CURRENT_LIST_DIR}/findvx_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/lsan_suppress.cpp
  LIBS vxhost)
target_include_directories(vxp_boot_test PRIVATE ${CMAKE_SOURCE_DIR}/src/vxp)
add_dependencies(vxp_boot_test vxp_fake_image vxp_fake_noentry vxp_fake_def)

vx_add_gtest(vxp_stubs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/jnl_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/stubs_test.cpp
  LIBS vxhost)

# Tests of the built deliverable: the installer-patched texts, and a real
# boot of the stand-in kernel (whose events are also posted from a second
# thread).
vx_add_gtest(vxp_deliverable_test THREADS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/patched_test.cpp ${CMAKE_CURRENT_LIST_DIR}/realboot_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/lsan_suppress.cpp)
add_dependencies(vxp_deliverable_test _py37velm vxp_fake_image vxp_fake_noentry)
target_compile_definitions(vxp_deliverable_test PRIVATE VX_TEST_LIBPYTHON="${Python3_LIBRARIES}")
if(TARGET vxmk)
  add_dependencies(vxp_deliverable_test vxmk)
endif()
