# The GPU compiler's source formatting against snprintf (bench/imc/run.sh).
if(VX_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(imc_bench ${CMAKE_CURRENT_LIST_DIR}/bench_imc.cpp)
  target_link_libraries(imc_bench PRIVATE vximc_objs vximc_msgcat vxhost vxinterface benchmark::benchmark)
endif()
