# Tests of the HTTP client stand-in netwire against the HTTP(S) test server
# (platform/httptest, run with Debian's python3; certificates made with the
# openssl command).
find_package(nlohmann_json 3 REQUIRED)
vx_add_gtest(netwire_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netwire_test.cpp
  LIBS vxstandin nlohmann_json::nlohmann_json
  DEPENDS vxmk netwire vxdictionary vxstring log4qor)
target_include_directories(netwire_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_SOURCE_DIR}/platform/netwire)
