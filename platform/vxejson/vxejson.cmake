# Stand-in JSON path-query extension (build/lib/vxejson.so).
vx_add_standin(vxejson SOURCES ${CMAKE_CURRENT_LIST_DIR}/ejson_ext.cpp LIBS vxjsonback)
