# Stand-in JSON parser (build/lib/vxinstjson.so); it loads vxstring,
# vxdictionary, vxarray and vxinstance.
vx_add_standin(vxinstjson SOURCES ${CMAKE_CURRENT_LIST_DIR}/instjson_ext.cpp LIBS vxjsonback)
