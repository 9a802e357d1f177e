# Results and tables to Python objects (kivconvert.h), for the binding
# module, its tests and the benchmark. Built against Debian's interpreter,
# the one that imports Debian's pandas. The module links it; like the
# client API it uses the host-support library, which each final link adds.
set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter the binding is built for")
find_package(Python3 REQUIRED COMPONENTS Interpreter Development)

add_library(vxpyconvert STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kiv_topython.c
  ${CMAKE_CURRENT_LIST_DIR}/kiv_totuples.c)
target_include_directories(vxpyconvert PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${Python3_INCLUDE_DIRS})
target_link_libraries(vxpyconvert PUBLIC vxkiv vxinterface)
