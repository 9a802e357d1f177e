# Stand-in NLS extension (build/lib/vxnls.so), backed by ICU.
find_package(ICU REQUIRED COMPONENTS uc i18n)
vx_add_module(vxnls
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nls_ext.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nls_locale.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nls_pipeline.cpp
  LIBS ICU::i18n ICU::uc)
target_include_directories(vxnls PRIVATE ${CMAKE_CURRENT_LIST_DIR})
