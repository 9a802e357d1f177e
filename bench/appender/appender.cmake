# The socket appender between processes against plain blocking sends of the
# same bytes, in the same run (bench/appender/run.sh): this process is the
# producer, the consumer host program its consumer.
if(VX_BENCH)
  add_executable(appender_bench ${CMAKE_CURRENT_LIST_DIR}/bench_appender.cpp
    ${CMAKE_SOURCE_DIR}/platform/sahosts/sahost.c)
  target_include_directories(appender_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/sahosts
    ${CMAKE_SOURCE_DIR}/src/vxcommon ${CMAKE_SOURCE_DIR}/tests/vxcommon)
  target_compile_definitions(appender_bench PRIVATE VX_LIB_DIR="${VX_LIB_DIR}"
    VX_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  target_link_libraries(appender_bench PRIVATE vxhost vxinterface Threads::Threads ${CMAKE_DL_LIBS})
  # what it loads and starts at run time
  add_dependencies(appender_bench vxsaconsumer vxmk vxnls log4qor vx4asock vxitcp vxeeam vxexml vxkls)
endif()
