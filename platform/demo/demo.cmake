# The demo program: boots the stand-in kernel and shuts it down.
add_executable(vxdemo ${CMAKE_CURRENT_LIST_DIR}/main.c)
target_link_libraries(vxdemo PRIVATE vxhost)
target_compile_definitions(vxdemo PRIVATE VX_LIB_DIR="${VX_LIB_DIR}")
