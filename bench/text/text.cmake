# Throughput of the text library against ICU and iconv (tools/bench-text.sh).
if(VX_BENCH)
  find_package(benchmark REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc data)
  add_executable(text_bench ${CMAKE_CURRENT_LIST_DIR}/bench_text.cpp)
  target_link_libraries(text_bench PRIVATE vxhost vxinterface benchmark::benchmark ICU::uc ICU::data)
endif()
