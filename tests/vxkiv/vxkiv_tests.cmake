# The client API's suites. They start the client as a process does
# (InitializeVX boots the stand-in kernel through the bootstrap) and find
# the kernel and its extensions through VXPATH; a fake message extension
# sits in a directory of its own in front. The boot's environment blocks
# belong to the environment (tests/vxp/lsan_suppress.cpp).
vx_add_module(kivtest_vxedynmsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_vxedynmsg.c OUTPUT_NAME vxedynmsg)
set_target_properties(kivtest_vxedynmsg PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/kivtest)

set(_kiv_deps vxmk vxnls log4qor kivtest_vxedynmsg)

vx_add_gtest(kiv_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/object_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/velmout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/helpers_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/vxp/lsan_suppress.cpp
  LIBS vxkiv vxhost vxstandin
  ENV VXPATH=${VX_LIB_DIR}/kivtest:${VX_LIB_DIR}
  DEPENDS ${_kiv_deps})

# Start-up: every test begins without a kernel and shuts down what it
# started; and the built module, alone and inside an interpreter.
vx_add_gtest(kiv_startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp ${CMAKE_SOURCE_DIR}/tests/vxp/lsan_suppress.cpp
  LIBS vxkiv vxhost vxstandin
  ENV VXPATH=${VX_LIB_DIR}
  DEPENDS ${_kiv_deps} _py37velm)
if(VX_SANITIZE OR VX_TSAN)
  # an uninstrumented interpreter cannot load instrumented libraries
  target_compile_definitions(kiv_startup_test PRIVATE VX_SANITIZED=1)
endif()
# The module is an extension of the interpreter: outside one, the
# interpreter's library supplies its symbols.
target_compile_definitions(kiv_startup_test PRIVATE VX_TEST_LIBPYTHON="${Python3_LIBRARIES}")

# Values, value lists, tables and the formatter, over the stand-in table
# library, format and string extensions; the table library's decoder alone.
vx_add_gtest(kiv_values_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/valuelist_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/value_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cell_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formatter_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/vxp/lsan_suppress.cpp
  LIBS vxkiv vxhost vxstandin ktbblob
  ENV VXPATH=${VX_LIB_DIR}/kivtest:${VX_LIB_DIR}
  DEPENDS ${_kiv_deps} vxktb vxefmt vxstring)
vx_add_gtest(ktb_decode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktb_decode_test.cpp LIBS ktbdecode ktbblob)

# The connection road against the scripted test server (python3, loopback
# ports), and data buffers, the upload and the event watcher. The protocol
# stand-in reads each connection on a thread of its own.
set(_kiv_road_deps ${_kiv_deps} vxkal vxidring vxeavl vxezx vxktb vxstring vxioe)
vx_add_gtest(kiv_road_test THREADS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/invoke_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/receive_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/vxp/lsan_suppress.cpp
  LIBS vxkiv vxhost vxstandin
  ENV VXPATH=${VX_LIB_DIR}/kivtest:${VX_LIB_DIR}
  DEPENDS ${_kiv_road_deps})
vx_add_gtest(kiv_transfer_test THREADS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/databuffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/upload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/watcher_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/vxp/lsan_suppress.cpp
  LIBS vxkiv vxhost vxstandin
  ENV VXPATH=${VX_LIB_DIR}/kivtest:${VX_LIB_DIR}
  DEPENDS ${_kiv_road_deps})
target_include_directories(kiv_transfer_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxioe)
