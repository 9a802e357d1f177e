# Tests of the value stand-ins (vxinstance, vxstring as instances,
# vxdictionary, vxarray) and the JSON stand-ins (vxinstjson, vxcjson,
# vxejson), loaded by name through the stand-in kernel.
vx_add_gtest(vxvalues_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
  LIBS vxstandin
  DEPENDS vxmk log4qor vxinstance vxstring vxdictionary vxarray vxinstjson vxcjson vxejson)
target_include_directories(vxvalues_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk)
