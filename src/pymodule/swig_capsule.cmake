# cmake -DIN=<swig output> -DOUT=<wrapper> -P swig_capsule.cmake
# SWIG 4.1 names the registry capsule of builtin-type modules
# "swig_runtime_data4.type_pointer_capsule_builtin"; the module joins the
# registry under "swig_runtime_data4.type_pointer_capsule", the name SWIG
# gives it without builtin types. The literal must occur exactly once.
# The tree's configuration includes every fragment: only -P runs this.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()
file(READ ${IN} _text)
string(REGEX MATCHALL "\"type_pointer_capsule_builtin\"" _hits "${_text}")
list(LENGTH _hits _n)
if(NOT _n EQUAL 1)
  message(FATAL_ERROR "${IN}: expected one \"type_pointer_capsule_builtin\", found ${_n}")
endif()
string(REPLACE "\"type_pointer_capsule_builtin\"" "\"type_pointer_capsule\"" _text "${_text}")
file(WRITE ${OUT} "${_text}")
