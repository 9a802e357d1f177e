# The fake CUDA library of the tests: soname "libcuda.so.1", in a directory
# of its own (lib/fakecuda) so that only the programs linked with it see
# it. Linked ahead of the CUDA runtime, it takes the runtime calls of the
# program and of every library it loads. Never linked into a deliverable.
if(CUDAToolkit_FOUND)
  add_library(fakecuda SHARED ${CMAKE_CURRENT_LIST_DIR}/fakecuda.cpp)
  set_target_properties(fakecuda PROPERTIES
    OUTPUT_NAME cuda SOVERSION 1
    LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR}/fakecuda
    CXX_VISIBILITY_PRESET default
    LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fakecuda.map)
  # the runtime's headers for its types only; the runtime itself is not linked
  target_include_directories(fakecuda PRIVATE ${CUDAToolkit_INCLUDE_DIRS})
  target_include_directories(fakecuda INTERFACE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(fakecuda PRIVATE Threads::Threads)
  # an unversioned export list: the fake's definitions also satisfy the
  # versioned references of libraries linked against the runtime
  target_link_options(fakecuda PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/fakecuda.map)
endif()
