# Stand-in Unicode database extension (build/lib/vxnlsudb.so), backed by ICU.
find_package(ICU REQUIRED COMPONENTS uc i18n)
vx_add_module(vxnlsudb SOURCES ${CMAKE_CURRENT_LIST_DIR}/vxnlsudb.cpp LIBS ICU::uc)
target_include_directories(vxnlsudb PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/platform/common)
target_link_options(vxnlsudb PRIVATE -Wl,-z,nodelete)  # as vxnls: ICU stays with it
