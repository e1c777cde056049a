# Runs the boundary tests with the loader reporting every binding (all of them
# at load time) and checks that trovex64, loaded into a process that links
# fenmark64, binds none of its calls to fenmark64's functions. Its references
# to OvException's typeinfo and vtable, which are data, do bind to fenmark64's
# copies: that keeps OvException one type in the process.
# Arguments: -DPROGRAM=<boundary_tests> -DWORK=<directory>.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=bindings LD_BIND_NOW=1 LD_DEBUG_OUTPUT=${WORK}/ld
    "${PROGRAM}" --gtest_filter=Boundary.LoadedPluginAnswersBesideFenmark
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "boundary_tests: exit ${result}")
endif()

file(GLOB logs "${WORK}/ld.*")
set(lines "")
foreach(log ${logs})
  file(STRINGS "${log}" found REGEX "binding file [^ ]*libtrovex64[^ ]* .* to [^ ]*libfenmark64")
  list(APPEND lines ${found})
endforeach()
set(functions "")
set(data 0)
foreach(line ${lines})
  if(line MATCHES "symbol `_ZT[ISV]")
    math(EXPR data "${data} + 1")
  else()
    list(APPEND functions "${line}")
  endif()
endforeach()
if(functions)
  list(JOIN functions "\n" text)
  message(FATAL_ERROR "trovex64 binds calls to fenmark64:\n${text}")
endif()
if(data EQUAL 0)
  message(FATAL_ERROR "no binding of trovex64 to fenmark64's OvException typeinfo or vtable seen")
endif()
message(STATUS "trovex64: no call bound to fenmark64; ${data} typeinfo and vtable references shared")
