# Tests of the socket stand-in, loaded by the stand-in kernel from the
# build's lib directory, TLS with certificates made at run time; a child
# program for the inherited pair end.
add_executable(vxitcp_child ${CMAKE_CURRENT_LIST_DIR}/itcp_child.c)
target_link_libraries(vxitcp_child PRIVATE vxinterface ${CMAKE_DL_LIBS})
find_package(OpenSSL REQUIRED)
vx_add_gtest(vxitcp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/itcp_test.cpp ${CMAKE_CURRENT_LIST_DIR}/itcp_tls_test.cpp
  LIBS vxstandin OpenSSL::SSL OpenSSL::Crypto
  THREADS
  DEPENDS vxmk vxitcp vxitcp_child
  ENV VXSTANDIN_NO_LOG4QOR=1)
target_include_directories(vxitcp_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/vxitcp ${CMAKE_SOURCE_DIR}/tests/vxmk)
