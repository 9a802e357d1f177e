# How a deliverable binds Exported_VXHandle, by its link options.
vx_add_deliverable(vxlinkprobe_functions SOURCES ${CMAKE_CURRENT_LIST_DIR}/handle_reader.c SYMBOLIC_FUNCTIONS)
vx_add_deliverable(vxlinkprobe_symbolic SOURCES ${CMAKE_CURRENT_LIST_DIR}/handle_reader.c)
# Two definitions of the handle variable are the point of the test.
vx_add_gtest(link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_test.cpp
  ENV ASAN_OPTIONS=detect_odr_violation=0)
set_target_properties(link_test PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(link_test vxlinkprobe_functions vxlinkprobe_symbolic)
