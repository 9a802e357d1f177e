# The formatting engine of vxcpr against snprintf (bench/cpr/bench-cpr.sh).
if(VX_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(cpr_bench ${CMAKE_CURRENT_LIST_DIR}/bench_cpr.cpp)
  target_compile_definitions(cpr_bench PRIVATE VX_BENCH_LIB_DIR="${VX_LIB_DIR}")
  target_include_directories(cpr_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/vxmk)
  target_link_libraries(cpr_bench PRIVATE vxcpr vxinterface benchmark::benchmark ${CMAKE_DL_LIBS})
  add_dependencies(cpr_bench vxmk vxnls vxnlsudb log4qor)
endif()
