# Stand-in array extension (build/lib/vxarray.so).
vx_add_standin(vxarray SOURCES ${CMAKE_CURRENT_LIST_DIR}/array_ext.cpp)
target_include_directories(vxarray PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxinstance)
