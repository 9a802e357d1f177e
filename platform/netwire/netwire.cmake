# Stand-in HTTP client extension "netwire" on libcurl (build/lib/netwire.so);
# it loads "vxdictionary" for the answers' headers. Test controls in
# netwire_standin.h.
find_package(CURL REQUIRED)
vx_add_standin(netwire
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nw_ext.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nw_conn.cpp
  LIBS CURL::libcurl)
add_dependencies(netwire vxdictionary)
# Stays mapped once loaded, as vxhttpc: libcurl's libraries keep per-thread
# state.
target_link_options(netwire PRIVATE -Wl,-z,nodelete)
