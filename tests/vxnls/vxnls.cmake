# Tests of the stand-in NLS extension and Unicode database. They load the
# two modules from the build's lib directory; no kernel is involved.
find_package(ICU REQUIRED COMPONENTS uc i18n)
vx_add_gtest(vxnls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nls_ext_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nls_pipeline_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nls_locale_test.cpp
  LIBS ICU::i18n ICU::uc)
target_include_directories(vxnls_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxnls ${CMAKE_SOURCE_DIR}/platform/vxnlsudb)
add_dependencies(vxnls_test vxnls vxnlsudb)
