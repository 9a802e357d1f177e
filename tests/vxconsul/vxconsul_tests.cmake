# Tests of the registry client: the kernel loads vxconsul.so and the
# stand-ins it uses by name; the test server (platform/httptest, run with
# Debian's python3) plays the agent through its role consul_agent.py. The
# key watches run threads of their own: their suite also runs under
# ThreadSanitizer.
find_package(nlohmann_json 3 REQUIRED)
set(_vxconsul_test_deps vxmk vxnls vxnlsudb log4qor vxconsul vxstring vxdictionary vxinstance vxarray vxcjson
    vxioe vxhttpc vxinstjson)
vx_add_gtest(vxconsul_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/requests_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/service_test.cpp
  LIBS vxstandin nlohmann_json::nlohmann_json
  DEPENDS ${_vxconsul_test_deps})
target_include_directories(vxconsul_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_SOURCE_DIR}/platform/log4qor
  ${CMAKE_SOURCE_DIR}/src/vxconsul ${CMAKE_SOURCE_DIR}/src/vxcommon)

vx_add_gtest(vxconsul_watch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_test.cpp
  LIBS vxstandin nlohmann_json::nlohmann_json
  THREADS
  DEPENDS ${_vxconsul_test_deps})
target_include_directories(vxconsul_watch_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk
  ${CMAKE_SOURCE_DIR}/platform/log4qor ${CMAKE_SOURCE_DIR}/src/vxconsul ${CMAKE_SOURCE_DIR}/src/vxcommon)

# The callbacks alone, linked from the extension's objects.
vx_add_gtest(vxconsul_callbacks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/callbacks_test.cpp
  LIBS vxconsul_objs vxconsul_msgcat vxcpr vxrecord vxhost)
