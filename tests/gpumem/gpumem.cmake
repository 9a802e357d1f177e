# The GPU memory library: against the fake CUDA library (linked ahead of the
# runtime, so that the library's runtime calls reach it), and on the real
# runtime in a program without the fake.
if(TARGET gpumem)
  vx_add_gtest(gpumem_fake_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_test.cpp
    LIBS fakecuda gpumem CUDA::cudart)
  target_compile_definitions(gpumem_fake_test PRIVATE GPUMEM_WITH_FAKE=1
    GPUMEM_SOURCE_FILE="src/vxp/gpumem.cpp")

  vx_add_gtest(gpumem_thread_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
    LIBS fakecuda gpumem CUDA::cudart
    THREADS)
  target_compile_definitions(gpumem_thread_test PRIVATE GPUMEM_WITH_FAKE=1
    GPUMEM_SOURCE_FILE="src/vxp/gpumem.cpp")

  vx_add_gtest(gpumem_real_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/real_test.cpp
    LIBS gpumem CUDA::cudart)
  target_compile_definitions(gpumem_real_test PRIVATE GPUMEM_SOURCE_FILE="src/vxp/gpumem.cpp"
    GPUMEM_VERSION_SCRIPT="${GPUMEM_VERSION_SCRIPT}")

  # With the GPU compiler: a kernel compiled by vxcudajit launched on memory
  # of the library, against the fake (the module built on the shared
  # runtime, so that its launch reaches the fake) and on a real device.
  # The compiler's configuration gives nvcc and the lowest architecture.
  if(TARGET vxcudajit)
    set(_gpumem_jit_defs "")
    if(VXIMC_NVCC AND VXIMC_ARCH)
      set(_gpumem_jit_defs GPUMEM_TEST_NVCC="${VXIMC_NVCC}" GPUMEM_TEST_ARCH=${VXIMC_ARCH}
        GPUMEM_TEST_CUDART="${CUDAToolkit_LIBRARY_DIR}/libcudart.so")
    endif()
    foreach(_jit fake real)
      if(_jit STREQUAL "fake")
        set(_libs fakecuda gpumem CUDA::cudart vxstandin)
        set(_env VXSTANDIN_NO_LOG4QOR=1 "NVCC_APPEND_FLAGS=-cudart shared")
      else()
        set(_libs gpumem CUDA::cudart vxstandin)
        set(_env VXSTANDIN_NO_LOG4QOR=1)
      endif()
      # the kernel's process-launch extension waits for nvcc on a thread
      vx_add_gtest(gpumem_jit_${_jit}_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/jit_test.cpp
        LIBS ${_libs}
        ENV ${_env} ASAN_OPTIONS=detect_odr_violation=0
        THREADS
        DEPENDS vxmk vxnls vxioe vxels vxcudajit)
      set_target_properties(gpumem_jit_${_jit}_test PROPERTIES ENABLE_EXPORTS ON)
      target_include_directories(gpumem_jit_${_jit}_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/vxmk)
      target_compile_definitions(gpumem_jit_${_jit}_test PRIVATE ${_gpumem_jit_defs}
        GPUMEM_SOURCE_FILE="src/vxp/gpumem.cpp")
    endforeach()
    target_compile_definitions(gpumem_jit_fake_test PRIVATE GPUMEM_WITH_FAKE=1)
  endif()
endif()
