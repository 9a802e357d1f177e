# UTF-8 / UTF-16 / UTF-32 transcoding of the host-support library.
set(VX_TEXT_VXEXT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/transcode.c
  ${CMAKE_CURRENT_LIST_DIR}/transcode_utf8.c
  ${CMAKE_CURRENT_LIST_DIR}/transcode_utf16.c)
target_sources(vxhost PRIVATE ${VX_TEXT_VXEXT_SOURCES})
