# Helpers shared by the CMake fragments of every folder.

# vx_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [ENV <k=v...>]
#              [THREADS] [DEPENDS <targets...>])
# One test executable; each test case runs as its own ctest test, so tests
# that touch process-wide state (environment, boot) stay apart. THREADS
# marks a suite that runs threads: it gets the ctest label "threads" and is
# part of the ThreadSanitizer run (target thread_tests, tools/tsan.sh);
# DEPENDS names what it loads at run time (stand-ins, test modules).
function(vx_add_gtest name)
  cmake_parse_arguments(A "THREADS" "" "SOURCES;LIBS;ENV;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} vxinterface GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  # Test programs are compiled for debugging, not speed: what they test is
  # built optimised in its own targets, and -Og halves the suites' build
  # time against -O2 while keeping full debug information.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
  target_compile_definitions(${name} PRIVATE VX_TEST_LIB_DIR="${VX_LIB_DIR}" VX_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}" VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The environment goes through env(1) as the test's launcher: it reaches
  # the discovery run and every test case, and stays a plain list.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;VX_TEST_LIB_DIR=${VX_LIB_DIR};${A_ENV}")
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  if(A_THREADS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120 LABELS threads)
    set_property(GLOBAL APPEND PROPERTY VX_THREAD_TESTS ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# vx_add_module(<name> SOURCES <files...> [LIBS <targets...>])
# A shared object that the kernel (or a test) loads by file name: <name>.so
# in the build's lib directory, without the "lib" prefix.
function(vx_add_module name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${VX_LIB_DIR})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  target_link_libraries(${name} PRIVATE vxinterface ${A_LIBS})
  if(NOT VX_SANITIZE AND NOT VX_TSAN)
    # sanitizer runtimes live in the executable, so modules keep them undefined
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# vx_add_deliverable(<name> SOURCES <files...> [LIBS ...] [VERSION_SCRIPT f]
#                    [SYMBOLIC_FUNCTIONS])
# A shipped shared object (<name>.so). It carries the host-support library;
# -Bsymbolic binds its own references (Exported_VXHandle above all) to its
# own definitions although the kernel exports the same names.
# SYMBOLIC_FUNCTIONS is for a library that defines Exported_VXHandle but
# never sets it: only its functions bind to itself, and its data references
# go through the dynamic symbol table, so it reads the handle of the
# definition the dynamic linker chose (the module that booted the kernel).
function(vx_add_deliverable name)
  cmake_parse_arguments(A "SYMBOLIC_FUNCTIONS" "VERSION_SCRIPT" "SOURCES;LIBS" ${ARGN})
  vx_add_module(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS})
  if(A_SYMBOLIC_FUNCTIONS)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  else()
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  endif()
  if(A_VERSION_SCRIPT)
    target_link_options(${name} PRIVATE -Wl,--version-script=${A_VERSION_SCRIPT})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${A_VERSION_SCRIPT})
  endif()
endfunction()

# vx_add_standin(<name> SOURCES <files...> [LIBS <targets...>])
# A stand-in for an outside extension: <name>.so in the build's lib
# directory, loaded by the kernel by name. Only the entry pair, the entry
# named <name> and the test controls <name>test_* leave the image; the
# libraries that back it stay private to it, so two stand-ins on the same
# library never see each other's copy.
function(vx_add_standin name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  vx_add_module(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS})
  set(_map ${CMAKE_BINARY_DIR}/standin-maps/${name}.map)
  file(WRITE ${_map}.in "{\n  global:\n    vxextent;\n    vxextver;\n    ${name};\n    ${name}test_*;\n    vxMsgCatalogue;\n  local:\n    *;\n};\n")
  configure_file(${_map}.in ${_map} COPYONLY)
  target_link_options(${name} PRIVATE -Wl,--version-script=${_map} -Wl,--exclude-libs,ALL)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${_map})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/platform/common)
endfunction()
