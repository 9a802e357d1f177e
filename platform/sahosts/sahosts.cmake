# The socket appender's host programs (build/bin/vxsaconsumer and
# build/bin/vxsaproducer): a consumer process and a producer process on the
# stand-in kernel, for the end-to-end tests, the demo and the benchmark.
foreach(_host consumer producer)
  add_executable(vxsa${_host} ${CMAKE_CURRENT_LIST_DIR}/sa_${_host}_host.c ${CMAKE_CURRENT_LIST_DIR}/sahost.c)
  target_link_libraries(vxsa${_host} PRIVATE vxhost ${CMAKE_DL_LIBS})
  target_include_directories(vxsa${_host} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(vxsa${_host} PRIVATE VX_LIB_DIR="${VX_LIB_DIR}")
  # what they load at run time
  add_dependencies(vxsa${_host} vxmk vxnls log4qor vx4asock vxitcp vxeeam vxexml vxkls)
endforeach()
