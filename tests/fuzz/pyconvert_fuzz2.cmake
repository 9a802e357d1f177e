# libFuzzer target of the conversions of results and tables to Python
# (clang only; tools/fuzz.sh picks up every *_fuzz_* executable), in an
# interpreter embedded in the target: a table blob from the wire through
# toTuples against the table read cell by cell through the client API, and
# a value from the wire through toPython against its record read by the
# documented mapping. The conversions, the client (tests/fuzz/
# kiv_fuzz2.cmake) and the protocol codec are compiled with coverage and
# sanitizers; the client starts on the stand-in kernel.
if(VX_FUZZ)
  add_executable(pyconvert_fuzz_tables ${CMAKE_SOURCE_DIR}/fuzz/fuzz_pyconvert_tables.cpp
    ${CMAKE_SOURCE_DIR}/src/pymodule/kiv_totuples.c ${CMAKE_SOURCE_DIR}/src/pymodule/kiv_topython.c
    ${CMAKE_SOURCE_DIR}/platform/vxkal/kal_codec.c $<TARGET_OBJECTS:kiv_fuzz_objs>)
  target_compile_options(pyconvert_fuzz_tables PRIVATE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g
    # the interpreter's singletons through its own symbols, never copied
    # into the executable (see tests/pymodule/pymodule_tests.cmake)
    -fPIC)
  target_compile_definitions(pyconvert_fuzz_tables PRIVATE VX_FUZZ_LIB_DIR="${VX_LIB_DIR}"
    VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(pyconvert_fuzz_tables PRIVATE ${CMAKE_SOURCE_DIR}/src/pymodule ${CMAKE_SOURCE_DIR}/platform/vxkal
    ${CMAKE_SOURCE_DIR}/src/vxkiv ${CMAKE_SOURCE_DIR}/platform/vxmk ${Python3_INCLUDE_DIRS})
  target_link_options(pyconvert_fuzz_tables PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(pyconvert_fuzz_tables PRIVATE vxkiv_msgcat vxhost vxinterface Python3::Python
    ${CMAKE_DL_LIBS} Threads::Threads m)
  add_dependencies(pyconvert_fuzz_tables vxmk vxnls vxnlsudb log4qor vxktb vxstring vxefmt)
endif()
