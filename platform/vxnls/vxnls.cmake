# Stand-in NLS extension (build/lib/vxnls.so), backed by ICU.
find_package(ICU REQUIRED COMPONENTS uc i18n)
vx_add_module(vxnls
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nls_ext.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nls_locale.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nls_pipeline.cpp
  LIBS ICU::i18n ICU::uc)
target_include_directories(vxnls PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/platform/common)
# Stays mapped once loaded: unloading it would unload ICU with its caches
# still allocated, which the leak checker then reports as lost.
target_link_options(vxnls PRIVATE -Wl,-z,nodelete)
