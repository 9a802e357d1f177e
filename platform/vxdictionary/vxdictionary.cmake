# Stand-in dictionary extension (build/lib/vxdictionary.so); it loads
# "vxstring" for the values of setValueU8.
vx_add_standin(vxdictionary SOURCES ${CMAKE_CURRENT_LIST_DIR}/dict_ext.cpp)
target_include_directories(vxdictionary PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxinstance)
