# cmake -P script: the shared library's SONAME is libzebreconstruction.so.0 and
# its dynamic symbol table holds only the API (namespace zebapi outside
# zebapi::detail, and the Logger class).
execute_process(COMMAND ${ZEB_READELF} -d ${ZEB_LIBRARY}
  OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "Library soname: \\[libzebreconstruction\\.so\\.0\\]")
  message(FATAL_ERROR "SONAME is not libzebreconstruction.so.0:\n${dynamic}")
endif()

execute_process(COMMAND ${ZEB_NM} -D --defined-only -C ${ZEB_LIBRARY}
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${symbols}")
set(bad "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  math(EXPR count "${count} + 1")
  if(name MATCHES "zebapi::detail::")
    list(APPEND bad "${name}")
  elseif(name MATCHES "^(typeinfo for |typeinfo name for |vtable for |VTT for |(non-)?virtual thunk to )?(zebapi::|Logger)")
  elseif(name MATCHES "^(__bss_start|_edata|_end|_init|_fini)$")
  else()
    list(APPEND bad "${name}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "symbols exported beyond the API:\n  ${text}")
endif()
if(count LESS 20)
  message(FATAL_ERROR "only ${count} symbols exported; is the API missing?")
endif()
message(STATUS "${count} exported symbols, all API")
