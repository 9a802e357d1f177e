# Results and tables to Python: the conversions run in an interpreter
# embedded in the test process (Debian's, with its pandas), over values
# and tables the client makes on the stand-in kernel, and over tables
# built by hand where the library's records must be bent.
vx_add_gtest(pyconvert_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/topython_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/totuples_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/py_lsan.cpp
  LIBS vxpyconvert vxkiv vxhost vxstandin ktbblob Python3::Python
  ENV VXPATH=${VX_LIB_DIR}/kivtest:${VX_LIB_DIR}
  DEPENDS vxmk vxnls log4qor kivtest_vxedynmsg vxktb)
target_include_directories(pyconvert_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxkiv)
# The interpreter's library binds its own references to None, True and
# the other singletons: an executable that copied them (the copy
# relocations of position-dependent or PIE code) would make a second None.
# PIC reaches them through the library's own symbols.
target_compile_options(pyconvert_test PRIVATE -fPIC)
