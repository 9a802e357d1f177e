# The client's Base64 codec against OpenSSL's in the same run
# (bench/base64/run.sh).
if(VX_BENCH)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_executable(base64_bench ${CMAKE_CURRENT_LIST_DIR}/bench_base64.cpp)
  target_link_libraries(base64_bench PRIVATE vxkiv vxhost vxinterface OpenSSL::Crypto)
endif()
