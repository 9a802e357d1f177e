# The object support library vxcpp.so, linked by outside components. It
# defines Exported_VXHandle but never sets it, so it reads the definition
# the dynamic linker bound (the module that booted the kernel).
vx_add_deliverable(vxcpp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/except.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pool.cpp
          ${CMAKE_CURRENT_LIST_DIR}/utf8_string.cpp
  LIBS vxhost
  SYMBOLIC_FUNCTIONS)
