# Stand-in logging framework (build/lib/log4qor.so), loaded by the kernel at
# boot as the extension "log4qor".
vx_add_standin(log4qor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l4q_appender.cpp
          ${CMAKE_CURRENT_LIST_DIR}/l4q_config.cpp
          ${CMAKE_CURRENT_LIST_DIR}/l4q_controls.cpp
          ${CMAKE_CURRENT_LIST_DIR}/l4q_dc.cpp
          ${CMAKE_CURRENT_LIST_DIR}/l4q_ext.cpp
          ${CMAKE_CURRENT_LIST_DIR}/l4q_layout.cpp
          ${CMAKE_CURRENT_LIST_DIR}/l4q_logger.cpp
          ${CMAKE_CURRENT_LIST_DIR}/l4q_skel.cpp
          ${CMAKE_CURRENT_LIST_DIR}/l4q_text.cpp
  LIBS Threads::Threads)
