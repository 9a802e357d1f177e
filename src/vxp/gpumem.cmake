# The GPU memory library gpumem.so: C++ over the shared CUDA runtime, with
# the host library's version routine and extension entry pair. Without a
# CUDA toolkit it is left out, with its tests.
find_package(CUDAToolkit QUIET)
if(CUDAToolkit_FOUND)
  vx_add_deliverable(gpumem
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpumem.cpp ${CMAKE_CURRENT_LIST_DIR}/gpumem_status.cpp
    LIBS vxhost CUDA::cudart ${CMAKE_DL_LIBS}
    VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gpumem.map)
  # __FILE__ names the source relative to the tree: no build path in the
  # library or its lines
  target_compile_options(gpumem PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
  # nothing of ours calls the entry pair or the version routine: pull them
  # out of the host library by name
  target_link_options(gpumem PRIVATE -Wl,-u,vxextent -Wl,-u,vxextver -Wl,-u,vxvercn1 -Wl,-u,Exported_VXHandle)
  set(GPUMEM_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gpumem.map)
  message(STATUS "gpumem: CUDA toolkit ${CUDAToolkit_VERSION} (${CUDAToolkit_LIBRARY_DIR})")
else()
  message(STATUS "gpumem: no CUDA toolkit found; the GPU memory library and its tests are left out")
endif()
