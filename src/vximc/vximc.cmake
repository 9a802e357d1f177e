# The GPU source compiler extension (build/lib/vxcudajit.so). Its sources
# form an object library, linked into the extension and into the unit
# tests, which call its internal routines directly.
set(VXIMC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/imc_compile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imc_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imc_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imc_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imc_nvcc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imc_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imc_source.cpp)
add_library(vximc_objs OBJECT ${VXIMC_SOURCES})
target_link_libraries(vximc_objs PUBLIC vxinterface)
target_include_directories(vximc_objs PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# Only the names callers look up leave the image (vxcudajit.map). Its own
# functions bind to itself; Exported_VXHandle is read through the dynamic
# symbol table.
vx_add_deliverable(vxcudajit
  SOURCES $<TARGET_OBJECTS:vximc_objs>
  LIBS vximc_msgcat vxhost
  SYMBOLIC_FUNCTIONS
  VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/vxcudajit.map)
# loaded by name when the extension starts
add_dependencies(vxcudajit vxioe vxels)

# The CUDA toolkit, for the tests and the demo: the compiler's path and the
# lowest GPU architecture it builds for. Without one the extension is still
# built and what needs nvcc says it was skipped.
find_package(CUDAToolkit QUIET)
set(VXIMC_NVCC "")
set(VXIMC_ARCH "")
if(CUDAToolkit_FOUND AND CUDAToolkit_NVCC_EXECUTABLE)
  execute_process(COMMAND ${CUDAToolkit_NVCC_EXECUTABLE} --list-gpu-code
                  OUTPUT_VARIABLE _vximc_codes RESULT_VARIABLE _vximc_rc ERROR_QUIET TIMEOUT 60)
  if(_vximc_rc EQUAL 0)
    string(REGEX MATCHALL "sm_[0-9]+" _vximc_codes "${_vximc_codes}")
    foreach(_code IN LISTS _vximc_codes)
      string(REPLACE "sm_" "" _n "${_code}")
      if(VXIMC_ARCH STREQUAL "" OR _n LESS VXIMC_ARCH)
        set(VXIMC_ARCH ${_n})
      endif()
    endforeach()
  endif()
  if(NOT VXIMC_ARCH STREQUAL "")
    set(VXIMC_NVCC ${CUDAToolkit_NVCC_EXECUTABLE})
  endif()
endif()
if(VXIMC_NVCC)
  message(STATUS "vxcudajit: tests compile with ${VXIMC_NVCC} for sm_${VXIMC_ARCH}")
else()
  message(STATUS "vxcudajit: no CUDA toolkit; the tests that need nvcc will be skipped")
endif()
