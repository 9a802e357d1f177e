# The demo program: boots the stand-in kernel and shuts it down.
add_executable(vxdemo ${CMAKE_CURRENT_LIST_DIR}/main.c)
target_link_libraries(vxdemo PRIVATE vxhost)
# the object support library's steps; the GPU memory library is loaded at
# run time, when the tree has one
target_sources(vxdemo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/demo_objects.cpp)
target_link_libraries(vxdemo PRIVATE vxcpp ${CMAKE_DL_LIBS})
if(TARGET gpumem)
  add_dependencies(vxdemo gpumem)
endif()
target_compile_definitions(vxdemo PRIVATE VX_LIB_DIR="${VX_LIB_DIR}")
# the GPU source compiler's steps: it is loaded through the kernel and
# compiles with the configured nvcc (src/vximc/vximc.cmake)
target_sources(vxdemo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/demo_compiler.c)
add_dependencies(vxdemo vxcudajit vxioe vxels)
if(VXIMC_NVCC)
  target_compile_definitions(vxdemo PRIVATE VXIMC_DEMO_NVCC="${VXIMC_NVCC}" VXIMC_DEMO_ARCH=${VXIMC_ARCH}
    VXIMC_DEMO_CUDART="${CUDAToolkit_LIBRARY_DIR}/libcudart.so")
endif()
# the registry client's steps: the test server (python3) plays the agent
target_sources(vxdemo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/demo_registry.c ${CMAKE_CURRENT_LIST_DIR}/demo_httptest.c)
target_compile_definitions(vxdemo PRIVATE VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(vxdemo vxconsul vxstring vxdictionary vxinstance vxarray vxcjson vxhttpc vxinstjson)
# the cluster client's steps: the test server (python3) plays the API server
target_sources(vxdemo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/demo_cluster.c)
add_dependencies(vxdemo vxek8s netwire vxejson vxioe)
# the client road: the test server (python3) plays the analytic server
target_sources(vxdemo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/demo_client.c)
target_link_libraries(vxdemo PRIVATE vxkiv vxhost)
target_compile_definitions(vxdemo PRIVATE VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(vxdemo vxnls log4qor vxkal vxidring vxeavl vxezx vxktb vxstring)
