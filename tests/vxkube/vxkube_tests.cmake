# Tests of the cluster job client. A second copy of the extension is built
# from the same sources into lib/vxkubetest, its service-account directory
# naming one of the build tree that the tests fill (a namespace file, a CA
# as ca.crt, or nothing); the tests put that directory first in
# VX_PATHLIST. The unit tests call the internal routines of the same copy
# (its object library is linked in). The API server is the test server
# with its k8s_api.py role, on loopback.
find_package(nlohmann_json 3 REQUIRED)
set(VXKUBE_TEST_SA_DIR ${CMAKE_BINARY_DIR}/vxkubetest-sa)
vxkube_add(vxek8s_testcopy vxkube_test_objs ${VXKUBE_TEST_SA_DIR})
set_target_properties(vxek8s_testcopy PROPERTIES OUTPUT_NAME vxek8s LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/vxkubetest)

set(_vxkube_test_deps vxmk vxnls vxnlsudb log4qor vxek8s vxek8s_testcopy netwire vxstring vxdictionary vxejson
    vxioe vxinstance)
set(_vxkube_test_includes ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_SOURCE_DIR}/platform/log4qor
    ${CMAKE_SOURCE_DIR}/platform/vxioe ${CMAKE_SOURCE_DIR}/platform/netwire)

vx_add_gtest(vxkube_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/context_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/request_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/resource_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/job_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  LIBS vxkube_test_objs vxcpr vxrecord vxhost vxstandin nlohmann_json::nlohmann_json
  DEPENDS ${_vxkube_test_deps})
target_include_directories(vxkube_test PRIVATE ${_vxkube_test_includes})
target_compile_definitions(vxkube_test PRIVATE VXKUBE_TEST_SA_DIR="${VXKUBE_TEST_SA_DIR}")

# jobs deleted from several threads at once
vx_add_gtest(vxkube_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/job_threads_test.cpp
  LIBS vxkube_test_objs vxcpr vxrecord vxhost vxstandin nlohmann_json::nlohmann_json
  THREADS
  DEPENDS ${_vxkube_test_deps})
target_include_directories(vxkube_thread_test PRIVATE ${_vxkube_test_includes})
target_compile_definitions(vxkube_thread_test PRIVATE VXKUBE_TEST_SA_DIR="${VXKUBE_TEST_SA_DIR}")
