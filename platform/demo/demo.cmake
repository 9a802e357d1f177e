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
