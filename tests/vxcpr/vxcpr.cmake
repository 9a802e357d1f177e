# Tests of the text library vxcpr (against the stand-in kernel and its NLS
# extension, loaded from the build's lib directory) and of the atomics.
vx_add_gtest(vxcpr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/build_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/convert_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/env_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp
  LIBS vxcpr vxstandin
  DEPENDS vxmk vxnls vxnlsudb log4qor)
target_include_directories(vxcpr_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk)

vx_add_gtest(vxcpr_atomic_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/atomic_test.cpp
  LIBS vxcpr
  THREADS)
