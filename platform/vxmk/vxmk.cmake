# The stand-in runtime kernel: vxmk.so and its debug build vxmkd.so (the
# same sources with consistency checks that stop the process on misuse).
set(VXMK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mk_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_ext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_jnl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_standin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mk_track.cpp)

foreach(_vxmk vxmk vxmkd)
  vx_add_module(${_vxmk} SOURCES ${VXMK_SOURCES} LIBS Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${_vxmk} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  # only the boot entry and the test controls leave the image
  target_link_options(${_vxmk} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/vxmk.map)
  set_target_properties(${_vxmk} PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vxmk.map)
endforeach()
target_compile_definitions(vxmkd PRIVATE VXMK_DEBUG=1)

# For tests that use the control header.
add_library(vxstandin INTERFACE)
target_include_directories(vxstandin INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vxstandin INTERFACE vxinterface ${CMAKE_DL_LIBS})
