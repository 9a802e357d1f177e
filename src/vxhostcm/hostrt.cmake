# Host routines of the socket appender (and the cluster client's vxzspos):
# byte and character reversal, character position, blank stripping, UUID
# texts (include "vxhost/vxzutil.h").
target_sources(vxhost PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vxz_text.c
  ${CMAKE_CURRENT_LIST_DIR}/vxz_uuid.c)
