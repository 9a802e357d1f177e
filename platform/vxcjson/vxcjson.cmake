# Stand-in JSON document builder (build/lib/vxcjson.so); it loads vxstring.
vx_add_standin(vxcjson SOURCES ${CMAKE_CURRENT_LIST_DIR}/cjson_ext.cpp LIBS vxjsonback)
