# Tests of the socket appender's common layers and the host routines they
# use, against the stand-in kernel and framework of the build's lib
# directory.
vx_add_gtest(vxcommon_record_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/record_probe.c
    ${CMAKE_CURRENT_LIST_DIR}/record_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hostrt_test.cpp
  LIBS vxrecord vxhost vxstandin
  DEPENDS vxmk log4qor)
target_include_directories(vxcommon_record_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/log4qor ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_SOURCE_DIR}/tests/log4qor)

find_package(OpenSSL REQUIRED)
vx_add_gtest(vxcommon_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/contract_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hasher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/results_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wire_test.cpp
  LIBS vxsacommon vxcommon_msgcat vxstandin OpenSSL::Crypto
  THREADS
  DEPENDS vxmk log4qor vxnls vxitcp vxeeam vxexml)
target_include_directories(vxcommon_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/log4qor ${CMAKE_SOURCE_DIR}/platform/vxitcp ${CMAKE_SOURCE_DIR}/platform/vxeeam
  ${CMAKE_SOURCE_DIR}/tests/vxmk)

# A copy of the extension for the in-process suites, in lib/vx4asocktest
# (first on their search path): the same objects, and a version script
# that exports, besides the shipped names, the internals and the control
# those suites drive directly.
set(_sa_test_map ${CMAKE_BINARY_DIR}/vx4asocktest.map)
file(READ ${VX4ASOCK_MAP} _sa_map)
set(_sa_test_globals "    ConsumerCreateConnectedProducer;\n    ConsumerExpireKeySteps;\n")
string(APPEND _sa_test_globals "    ProducerActivate;\n    vx4asocktest_activation_wait;\n")
string(REPLACE "  local:" "${_sa_test_globals}  local:" _sa_map "${_sa_map}")
file(WRITE ${_sa_test_map}.in "${_sa_map}")
configure_file(${_sa_test_map}.in ${_sa_test_map} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX4ASOCK_MAP})
vx4asock_add(vx4asock_testcopy ${_sa_test_map})
set_target_properties(vx4asock_testcopy PROPERTIES OUTPUT_NAME vx4asock
  LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/vx4asocktest)

# The socket appender extension as the kernel loads it (vx4asock.so), its
# appenders, options, activation, consumer, producer and function vector,
# against the stand-ins and scripted peers over loopback; TLS against the
# host programs.
vx_add_gtest(vx4asock_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/activate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/consumer_conn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/consumer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/producer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tls_test.cpp
  LIBS vxstandin OpenSSL::Crypto
  THREADS
  DEPENDS vxmk log4qor vxnls vxitcp vxeeam vxexml vx4asock vx4asock_testcopy vxkls vxsaconsumer vxsaproducer)
target_include_directories(vx4asock_test PRIVATE
  ${CMAKE_SOURCE_DIR}/src/vxcommon ${CMAKE_SOURCE_DIR}/platform/log4qor ${CMAKE_SOURCE_DIR}/platform/vxitcp
  ${CMAKE_SOURCE_DIR}/platform/vxexml ${CMAKE_SOURCE_DIR}/tests/vxmk ${CMAKE_SOURCE_DIR}/tests/vxitcp)

# The appender between processes: the consumer and producer host programs
# on loopback, each test its own pair of children.
vx_add_gtest(vx4asock_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp
  LIBS OpenSSL::Crypto
  DEPENDS vxsaconsumer vxsaproducer)
target_include_directories(vx4asock_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxitcp)
