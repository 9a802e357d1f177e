# toTuples against struct.iter_unpack in the same interpreter and run
# (bench/totuples/run.sh).
if(VX_BENCH)
  add_executable(totuples_bench ${CMAKE_CURRENT_LIST_DIR}/bench_totuples.cpp)
  target_compile_definitions(totuples_bench PRIVATE VX_BENCH_LIB_DIR="${VX_LIB_DIR}")
  target_link_libraries(totuples_bench PRIVATE vxpyconvert vxkiv vxhost ktbblob vxinterface Python3::Python)
  # no copies of the interpreter's None and True in the executable
  # (tests/pymodule/pymodule_tests.cmake)
  target_compile_options(totuples_bench PRIVATE -fPIC)
  add_dependencies(totuples_bench vxmk vxnls log4qor vxktb)
endif()
