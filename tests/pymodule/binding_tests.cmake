# The binding's registry of wrappers, records and dependents, with objects
# of the test's own in an interpreter embedded in the test process.
vx_add_gtest(velm_lifetime_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lifetime_test.cpp ${CMAKE_SOURCE_DIR}/src/pymodule/velm_lifetime.c
  LIBS Python3::Python)
target_include_directories(velm_lifetime_test PRIVATE ${CMAKE_SOURCE_DIR}/src/pymodule)
# the interpreter's singletons are reached through its library (no copy
# relocations into the executable)
target_compile_options(velm_lifetime_test PRIVATE -fPIC)
