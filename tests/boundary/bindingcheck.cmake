# Runs the boundary tests with the loader reporting every binding (all of them
# at load time) and checks that trovex64, loaded into a process that links
# fenmark64, binds nothing to fenmark64: neither its calls nor OvException,
# whose typeinfo, vtable and members it takes from ovtypes64, their one
# definition, as fenmark64 does. That keeps OvException one type in the process.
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
set(to_fenmark "")
set(exception "")
foreach(log ${logs})
  file(STRINGS "${log}" found REGEX "binding file [^ ]*libtrovex64[^ ]* .* to [^ ]*libfenmark64")
  list(APPEND to_fenmark ${found})
  file(STRINGS "${log}" found REGEX "binding file [^ ]*libtrovex64[^ ]* .*symbol `_Z(T[ISV]|N)11OvException")
  list(APPEND exception ${found})
endforeach()
if(to_fenmark)
  list(JOIN to_fenmark "\n" text)
  message(FATAL_ERROR "trovex64 binds to fenmark64:\n${text}")
endif()
set(typeinfo 0)
foreach(line ${exception})
  # The program itself may hold the typeinfo, copied there from ovtypes64.
  if(NOT line MATCHES " to [^ ]*(libovtypes64[^ ]*|boundary_tests) ")
    message(FATAL_ERROR "trovex64 takes OvException from elsewhere than ovtypes64:\n${line}")
  endif()
  if(line MATCHES "symbol `_ZTI11OvException'")
    math(EXPR typeinfo "${typeinfo} + 1")
  endif()
endforeach()
if(typeinfo EQUAL 0)
  message(FATAL_ERROR "no binding of trovex64 to ovtypes64's OvException typeinfo seen")
endif()
list(LENGTH exception count)
message(STATUS "trovex64: nothing bound to fenmark64; ${count} OvException references bound to ovtypes64")
