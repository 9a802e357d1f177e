# Stand-in XML extension (build/lib/vxexml.so) over expat.
find_package(EXPAT REQUIRED)
vx_add_standin(vxexml SOURCES ${CMAKE_CURRENT_LIST_DIR}/exml.cpp LIBS EXPAT::EXPAT)
